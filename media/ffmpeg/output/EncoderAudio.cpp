/*
 * Encodes one sound stream from samples of changing shapes. Encode converts the samples to what
 * the opened encoder takes and queues them in a FIFO, from which EncodeFullFrames cuts frames and
 * SendFrame stamps them, sends them and drains the packets into the sink. Silence enters the same
 * FIFO without conversion, so it keeps its place among the samples. Open must succeed before the
 * other methods are called, and Flush comes last because it ends the encoder's input.
 */
#include "media/ffmpeg/output/EncoderAudio.h"

#include <cstdlib>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace {

// Planar float is preferred wherever the encoder lists it, otherwise its first format is taken. An
// encoder without a list gets planar float too, and avcodec_open2 then has the last word.
AVSampleFormat ChooseSampleFormat(const AVCodec* codec)
{
    if (!codec->sample_fmts)
        return AV_SAMPLE_FMT_FLTP;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP)
            return *f;
    return codec->sample_fmts[0];
}

// The wanted rate when the encoder takes it, else the nearest one it lists.
int ChooseSampleRate(const AVCodec* codec, int wanted)
{
    if (!codec->supported_samplerates)
        return wanted;
    // The list ends with a zero. With 48000, 24000 and 16000 listed and 44100 wanted, the
    // distances are 3900, 20100 and 28100, so 48000 is taken. On equal distances the earlier entry
    // stays.
    int best = codec->supported_samplerates[0];
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == wanted)
            return wanted;
        if (std::abs(*r - wanted) < std::abs(best - wanted))
            best = *r;
    }
    return best;
}

// Read from the context and not from the settings, because Configure may have put another rate
// there than the one asked for.
SoundTarget TargetOf(const AVCodecContext* c)
{
    return SoundTarget{c->ch_layout.nb_channels, c->sample_fmt, c->sample_rate};
}

std::string ResampleFaultText(const AVFrame* in, const SoundTarget& target, const ResampleFault& fault)
{
    switch (fault.step) {
    case ResampleStep::kBuffer:
        return "no memory for converted audio: " + AvErrorText(fault.code);
    case ResampleStep::kConvert:
        return "audio conversion failed: " + AvErrorText(fault.code);
    default:
        return "cannot convert " + std::to_string(in->ch_layout.nb_channels) + " audio channels at " +
               std::to_string(in->sample_rate) + " Hz to " + std::to_string(target.channels) +
               " for the audio encoder: " + AvErrorText(fault.code);
    }
}

} // namespace

// Tries the conversion on a throwaway resampler, with the same format and rate choices as
// Configure, so no encoder has to be opened for the answer. Without a codec or samples there is
// nothing to refuse, and the answer is true.
bool AudioConvertible(const AVFrame* samples, const TAudioEncoderSettings& settings, std::string& error)
{
    if (!settings.codec || !samples || samples->nb_samples <= 0)
        return true;
    const SoundTarget target{settings.channels, ChooseSampleFormat(settings.codec),
                             ChooseSampleRate(settings.codec, settings.sampleRate)};
    SoundResampler trial;
    ResampleFault fault;
    if (trial.Prepare(samples, target, fault) >= 0)
        return true;
    error = ResampleFaultText(samples, target, fault);
    return false;
}

int FFAudioEncoder::Configure(const TAudioEncoderSettings& s, std::string& error)
{
    AVCodecContext* c = context_.get();
    c->sample_fmt = ChooseSampleFormat(s.codec);
    c->sample_rate = ChooseSampleRate(s.codec, s.sampleRate);
    av_channel_layout_default(&c->ch_layout, s.channels);
    c->bit_rate = s.bitrate;
    // One tick is one sample, which lets SendFrame use its running sample count as the time stamp:
    // at 48000 Hz, stamp 48000 is one second.
    c->time_base = AVRational{1, c->sample_rate};
    if (s.codec->id == AV_CODEC_ID_AAC)
        c->profile = FF_PROFILE_AAC_LOW;
    if (s.globalHeader)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The caller's options come after the defaults above and before avcodec_open2, which fixes the
    // encoder's setup.
    return ApplyCodecOptions(c, s.options, error);
}

int FFAudioEncoder::Open(const TAudioEncoderSettings& s, std::string& error)
{
    if (!s.codec || s.sampleRate <= 0 || s.channels <= 0) {
        error = "audio encoder settings are incomplete";
        return AVERROR(EINVAL);
    }
    context_ = AllocEncoderContext(s.codec, error);
    int ret = context_ ? Configure(s, error) : AVERROR(ENOMEM);
    if (ret < 0)
        return ret;
    ret = avcodec_open2(context_.get(), s.codec, nullptr);
    if (ret < 0) {
        error = std::string(s.codec->name) + " did not open at " + std::to_string(s.sampleRate) + " Hz, " +
                std::to_string(s.channels) + " channels: " + AvErrorText(ret);
        return ret;
    }
    // An encoder that takes frames of any size keeps the default of 1024 samples; one with a fixed
    // size dictates it here.
    if (context_->frame_size > 0 && !(s.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        frameSize_ = context_->frame_size;
    // Four frames is only the starting size, as the FIFO grows when more is written. It needs the
    // opened context's format and channels, so it is made after the encoder.
    fifo_.reset(av_audio_fifo_alloc(context_->sample_fmt, context_->ch_layout.nb_channels, frameSize_ * 4));
    if (!fifo_) {
        error = "out of memory for the audio queue";
        return AVERROR(ENOMEM);
    }
    return 0;
}

int FFAudioEncoder::Resample(const AVFrame* samples, std::string& error)
{
    const SoundTarget target = TargetOf(context_.get());
    AvFramePtr converted;
    ResampleFault fault;
    if (int ret = resampler_.Convert(samples, target, converted, fault); ret < 0) {
        error = ResampleFaultText(samples, target, fault);
        return ret;
    }
    // A conversion may succeed without giving a frame; nothing is queued then and it is no error.
    return converted ? Queue(*converted, converted->nb_samples, error) : 0;
}

AvFramePtr FFAudioEncoder::EncoderSamples(int count, std::string& error) const
{
    AvFramePtr frame = MakeAvFrame();
    int ret = frame ? 0 : AVERROR(ENOMEM);
    if (ret >= 0) {
        // Count, format and layout have to be set before av_frame_get_buffer, which works out the
        // size of the planes from them.
        frame->nb_samples = count;
        frame->format = context_->sample_fmt;
        frame->sample_rate = context_->sample_rate;
        ret = av_channel_layout_copy(&frame->ch_layout, &context_->ch_layout);
    }
    if (ret >= 0)
        ret = av_frame_get_buffer(frame.get(), 0);
    if (ret < 0) {
        error = "no memory for audio samples: " + AvErrorText(ret);
        return nullptr;
    }
    return frame;
}

int FFAudioEncoder::Queue(AVFrame& samples, int count, std::string& error)
{
    // The write returns how many samples it took or a negative error, so one comparison catches
    // both. extended_data also reaches the planes beyond the eight that data can hold.
    if (count > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(samples.extended_data), count) < count) {
        error = "no memory to queue audio";
        return AVERROR(ENOMEM);
    }
    return 0;
}

int FFAudioEncoder::SendFrame(int count, bool pad, const TPacketSink& sink, std::string& error)
{
    // A padded frame is silenced as a whole and the queued samples are then read over its start.
    // With 300 samples left and a frame size of 1024, the last 724 stay silent.
    AvFramePtr frame = EncoderSamples(pad ? frameSize_ : count, error);
    if (!frame)
        return AVERROR(ENOMEM);
    int ret = pad ? av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                                           frame->ch_layout.nb_channels, context_->sample_fmt)
                  : 0;
    if (ret >= 0 && av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), count) < count)
        ret = AVERROR(EIO);
    if (ret < 0) {
        error = "preparing an audio frame failed: " + AvErrorText(ret);
        return ret;
    }
    frame->pts = samplesSent_;
    // Counts padding too, so stamps follow the samples the encoder was given: 0, 1024, 2048 for
    // frames of 1024.
    samplesSent_ += frame->nb_samples;
    ret = avcodec_send_frame(context_.get(), frame.get());
    if (ret < 0) {
        error = std::string(context_->codec->name) + " refused audio: " + AvErrorText(ret);
        return ret;
    }
    // Packets are taken out after each frame, since an encoder whose output is full refuses the
    // next one.
    return DrainEncoder(context_.get(), sink, error);
}

int FFAudioEncoder::EncodeFullFrames(bool final, const TPacketSink& sink, std::string& error)
{
    // 2500 queued samples at a frame size of 1024 make two frames and leave 452, which wait for
    // the next call unless this is the final one.
    while (av_audio_fifo_size(fifo_.get()) >= frameSize_) {
        int ret = SendFrame(frameSize_, false, sink, error);
        if (ret < 0)
            return ret;
    }
    int rest = av_audio_fifo_size(fifo_.get());
    if (final && rest > 0) {
        // An encoder with this capability takes the short last frame as it is; the others get it
        // padded to a whole one.
        bool smallLast = context_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
        return SendFrame(rest, !smallLast, sink, error);
    }
    return 0;
}

int FFAudioEncoder::Encode(const AVFrame* samples, const TPacketSink& sink, std::string& error)
{
    if (samples && samples->nb_samples > 0) {
        int ret = Resample(samples, error);
        if (ret < 0)
            return ret;
    }
    return EncodeFullFrames(false, sink, error);
}

int FFAudioEncoder::EncodeSilence(int count, const TPacketSink& sink, std::string& error)
{
    if (count <= 0)
        return 0;
    AvFramePtr silence = EncoderSamples(count, error);
    if (!silence)
        return AVERROR(ENOMEM);
    // The buffer comes uninitialised, so it has to be silenced before it is queued. At 48000 Hz a
    // gap of 100 ms is 4800 samples: from an empty FIFO that gives four frames of 1024 and leaves
    // 704.
    av_samples_set_silence(silence->extended_data, 0, count, context_->ch_layout.nb_channels, context_->sample_fmt);
    if (int ret = Queue(*silence, count, error); ret < 0)
        return ret;
    return EncodeFullFrames(false, sink, error);
}

int FFAudioEncoder::Flush(const TPacketSink& sink, std::string& error)
{
    int ret = EncodeFullFrames(true, sink, error);
    if (ret < 0)
        return ret;
    // A null frame tells the encoder that its input has ended, so the rest of the FIFO must have
    // gone in before. AVERROR_EOF means it was told already, and draining goes on.
    ret = avcodec_send_frame(context_.get(), nullptr);
    if (ret < 0 && ret != AVERROR_EOF) {
        error = std::string(context_->codec->name) + " cannot flush: " + AvErrorText(ret);
        return ret;
    }
    return DrainEncoder(context_.get(), sink, error);
}
