/*
 * Opens a video encoder and, if the plan has one, an audio encoder from the first frame, then
 * passes each frame's picture and sound through them to the sinks. The count of encoded pictures
 * is the common clock: it stamps the video and tells WriteAudio how much silence is missing. Open
 * and SetSinks have to come before the first Encode.
 */
#include "media/ffmpeg/output/WriterEncoders.h"

#include <cmath>

namespace {

bool UsableAudio(const AVFrame* a)
{
    return a && a->nb_samples > 0 && a->sample_rate > 0 && a->ch_layout.nb_channels > 0 && a->format >= 0;
}

} // namespace

AVRational FrameRateOf(double rate)
{
    if (!(rate >= 1 && rate <= 1000))
        return AVRational{25, 1};
    // NTSC rates are 1000/1001 of a whole number.
    double ntsc = rate * 1.001;
    // 29.97 * 1.001 is 29.99997, close to 30, which gives 30000/1001. The second test keeps low
    // whole rates whole: 3 * 1.001 is 3.003 and would pass the first one.
    if (std::fabs(ntsc - std::round(ntsc)) < 0.005 && std::fabs(rate - std::round(rate)) > 0.005)
        return AVRational{static_cast<int>(std::lround(ntsc)) * 1000, 1001};
    return av_d2q(rate, 100000);
}

int FFWriterEncoders::Open(const TOutputPlan& plan, const FFFrame& first, bool globalHeader, std::string& error)
{
    const AVFrame* picture = first.Video();
    frameRate_ = FrameRateOf(first.Rate());
    TVideoEncoderSettings videoSettings = VideoSettingsFor(plan, picture->width, picture->height, frameRate_);
    videoSettings.globalHeader = globalHeader;
    auto video = std::make_unique<FFVideoEncoder>();
    int ret = video->Open(videoSettings, error);
    if (ret < 0)
        return ret;
    // Stored only after a successful open, because IsOpen tests nothing but this pointer.
    video_ = std::move(video);
    if (plan.audio.codec) {
        TAudioEncoderSettings audioSettings = AudioSettingsFor(plan);
        audioSettings.globalHeader = globalHeader;
        auto audio = std::make_unique<FFAudioEncoder>();
        ret = audio->Open(audioSettings, error);
        if (ret < 0)
            return ret;
        audio_ = std::move(audio);
    }
    return 0;
}

void FFWriterEncoders::SetSinks(TPacketSink video, TPacketSink audio)
{
    videoSink_ = std::move(video);
    audioSink_ = std::move(audio);
}

int FFWriterEncoders::WriteAudio(const AVFrame* samples, std::string& error)
{
    const int rate = audio_->Context()->sample_rate;
    // Where the audio should stand after this frame, so that a frame without
    // usable audio is filled with silence and the streams stay together.
    const int64_t due = av_rescale_q(videoFrames_, av_inv_q(frameRate_), AVRational{1, rate});
    int ret = 0;
    if (UsableAudio(samples)) {
        ret = audio_->Encode(samples, audioSink_, error);
        // Counted at the encoder's rate, not the frame's, to be comparable with `due`: 1024
        // samples at 44100 Hz count as 1115 at 48000.
        audioSamples_ += av_rescale(samples->nb_samples, rate, samples->sample_rate);
    } else if (due > audioSamples_) {
        ret = audio_->EncodeSilence(static_cast<int>(due - audioSamples_), audioSink_, error);
        audioSamples_ = due;
    }
    return ret;
}

int FFWriterEncoders::Encode(const FFFrame& frame, bool keyframe, std::string& error)
{
    int ret = video_->Encode(frame.Video(), videoFrames_, videoSink_, error, keyframe);
    if (ret < 0)
        return ret;
    // Advanced before the audio so that `due` includes this picture's duration; a silent first
    // frame at 25 a second gets 1920 samples at 48 kHz.
    ++videoFrames_;
    if (audio_)
        ret = WriteAudio(frame.Audio(), error);
    return ret;
}

int FFWriterEncoders::Flush(std::string& error)
{
    int ret = video_->Flush(videoSink_, error);
    if (ret >= 0 && audio_)
        ret = audio_->Flush(audioSink_, error);
    return ret;
}
