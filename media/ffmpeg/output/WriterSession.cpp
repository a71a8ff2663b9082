#include "media/ffmpeg/output/WriterSession.h"

#include <cmath>

#include "media/MediaSdk.h"

namespace {

constexpr std::chrono::milliseconds kSenderWait{250};

bool UsableAudio(const AVFrame* a)
{
    return a && a->nb_samples > 0 && a->sample_rate > 0 && a->ch_layout.nb_channels > 0 && a->format >= 0;
}

std::chrono::milliseconds BacklogFor(const TOutputPlan& plan)
{
    return plan.target.kind == EOutputKind::Network ? FFWriterSession::kNetworkBacklog
                                                    : FFWriterSession::kFileBacklog;
}

} // namespace

AVRational FrameRateOf(double rate)
{
    if (!(rate >= 1 && rate <= 1000))
        return AVRational{25, 1};
    // NTSC rates are 1000/1001 of a whole number.
    double ntsc = rate * 1.001;
    if (std::fabs(ntsc - std::round(ntsc)) < 0.005 && std::fabs(rate - std::round(rate)) > 0.005)
        return AVRational{static_cast<int>(std::lround(ntsc)) * 1000, 1001};
    return av_d2q(rate, 100000);
}

FFWriterSession::FFWriterSession(const TOutputPlan& plan, TIoGuard& guard, std::atomic<int64_t>* droppedPictures,
                                 std::atomic<int64_t>* writtenPictures)
    : plan_(plan), muxer_(guard), packets_(BacklogFor(plan), droppedPictures), writtenPictures_(writtenPictures)
{
}

FFWriterSession::~FFWriterSession()
{
    packets_.Clear();
    StopSender();
}

int FFWriterSession::Connect(std::string& error)
{
    return muxer_.Open(plan_.target, plan_.muxerOptions, error);
}

TPacketSink FFWriterSession::SinkFor(int stream, AVRational timeBase, bool video)
{
    return [this, stream, timeBase, video](AvPacketPtr packet) {
        // Video runs at a constant rate of one tick per frame; the muxers need
        // the duration to place the last picture of a fragment or a file.
        if (video && packet->duration <= 0)
            packet->duration = 1;
        TQueuedPacket item;
        item.seconds = packet->dts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(packet->dts) * av_q2d(timeBase);
        item.packet = std::move(packet);
        item.stream = stream;
        item.timeBase = timeBase;
        item.video = video;
        packets_.Push(std::move(item));
        return 0;
    };
}

int FFWriterSession::Start(const FFFrame& first, std::string& error)
{
    const AVFrame* picture = first.Video();
    frameRate_ = FrameRateOf(first.Rate());
    video_ = std::make_unique<FFVideoEncoder>();
    int ret = video_->Open(VideoSettingsFor(plan_, picture->width, picture->height, frameRate_), error);
    if (ret < 0)
        return ret;
    if (plan_.audio.codec) {
        audio_ = std::make_unique<FFAudioEncoder>();
        ret = audio_->Open(AudioSettingsFor(plan_), error);
        if (ret < 0)
            return ret;
    }
    videoStream_ = muxer_.AddStream(video_->Context(), error);
    if (videoStream_ < 0)
        return videoStream_;
    if (audio_) {
        audioStream_ = muxer_.AddStream(audio_->Context(), error);
        if (audioStream_ < 0)
            return audioStream_;
    }
    videoSink_ = SinkFor(videoStream_, video_->Context()->time_base, true);
    if (audio_)
        audioSink_ = SinkFor(audioStream_, audio_->Context()->time_base, false);
    ret = muxer_.WriteHeader(error);
    if (ret >= 0)
        sender_ = std::thread(&FFWriterSession::Send, this);
    return ret;
}

void FFWriterSession::Send()
{
    while (!packets_.Drained()) {
        TQueuedPacket item = packets_.Pop(kSenderWait);
        if (!item.packet)
            continue;
        std::string error;
        const int ret = muxer_.WritePacket(item.packet.get(), item.stream, item.timeBase, error);
        if (ret < 0) {
            {
                std::lock_guard lock(sendErrorMutex_);
                sendError_ = error;
                sendCode_ = ret;
            }
            sendFailed_ = true;
            packets_.Close();
            packets_.Clear();
            return;
        }
        if (item.video && writtenPictures_)
            ++*writtenPictures_;
    }
}

void FFWriterSession::StopSender()
{
    packets_.Close();
    if (sender_.joinable())
        sender_.join();
}

int FFWriterSession::SendFailed(std::string& error) const
{
    if (!sendFailed_)
        return 0;
    std::lock_guard lock(sendErrorMutex_);
    error = sendError_;
    return sendCode_;
}

int FFWriterSession::WriteAudio(const AVFrame* samples, std::string& error)
{
    const int rate = audio_->Context()->sample_rate;
    // Where the audio should stand after this frame, so that a frame without
    // usable audio is filled with silence and the streams stay together.
    const int64_t due = av_rescale_q(videoFrames_, av_inv_q(frameRate_), AVRational{1, rate});
    int ret = 0;
    if (UsableAudio(samples)) {
        ret = audio_->Encode(samples, audioSink_, error);
        audioSamples_ += av_rescale(samples->nb_samples, rate, samples->sample_rate);
    } else if (due > audioSamples_) {
        ret = audio_->EncodeSilence(static_cast<int>(due - audioSamples_), audioSink_, error);
        audioSamples_ = due;
    }
    return ret;
}

int FFWriterSession::Write(const FFFrame& frame, std::string& error)
{
    if (int ret = SendFailed(error); ret < 0)
        return ret;
    if (!video_) {
        int ret = Start(frame, error);
        if (ret < 0)
            return ret;
    }
    int ret = video_->Encode(frame.Video(), videoFrames_, videoSink_, error);
    if (ret < 0)
        return ret;
    ++videoFrames_;
    if (audio_)
        ret = WriteAudio(frame.Audio(), error);
    return ret;
}

int FFWriterSession::Finish(std::string& error)
{
    int ret = 0;
    if (video_ && sender_.joinable()) {
        ret = video_->Flush(videoSink_, error);
        if (ret >= 0 && audio_)
            ret = audio_->Flush(audioSink_, error);
    }
    // The sender takes what is queued; a network's close deadline bounds it.
    StopSender();
    if (ret >= 0)
        ret = SendFailed(error);
    std::string finishError;
    int finished = muxer_.Finish(finishError);
    if (ret >= 0 && finished < 0) {
        ret = finished;
        error = finishError;
    }
    return ret;
}
