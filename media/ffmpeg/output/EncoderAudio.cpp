#include "media/ffmpeg/output/EncoderAudio.h"

#include <cstdlib>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace {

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
    int best = codec->supported_samplerates[0];
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == wanted)
            return wanted;
        if (std::abs(*r - wanted) < std::abs(best - wanted))
            best = *r;
    }
    return best;
}

// The samples' layout; one that only gives a channel count is taken as that
// count's usual layout.
void InputLayout(const AVFrame* samples, AVChannelLayout& layout)
{
    if (samples->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, samples->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&layout, &samples->ch_layout);
}

SwrContextPtr OpenResampler(const AVChannelLayout& out, AVSampleFormat outFormat, int outRate,
                           const AVChannelLayout& in, AVSampleFormat inFormat, int inRate, std::string& error)
{
    SwrContext* made = nullptr;
    // This FFmpeg takes the layouts by non-const pointer but only reads them.
    int ret = swr_alloc_set_opts2(&made, const_cast<AVChannelLayout*>(&out), outFormat, outRate,
                                  const_cast<AVChannelLayout*>(&in), inFormat, inRate, 0, nullptr);
    SwrContextPtr resampler(made);
    if (ret >= 0)
        ret = swr_init(resampler.get());
    if (ret < 0) {
        error = "cannot convert " + std::to_string(in.nb_channels) + " audio channels at " + std::to_string(inRate) +
                " Hz to " + std::to_string(out.nb_channels) + " for the audio encoder: " + AvErrorText(ret);
        return nullptr;
    }
    return resampler;
}

} // namespace

bool AudioConvertible(const AVFrame* samples, const TAudioEncoderSettings& settings, std::string& error)
{
    if (!settings.codec || !samples || samples->nb_samples <= 0)
        return true;
    AVChannelLayout in{};
    AVChannelLayout out{};
    InputLayout(samples, in);
    av_channel_layout_default(&out, settings.channels);
    const bool opened = OpenResampler(out, ChooseSampleFormat(settings.codec),
                                      ChooseSampleRate(settings.codec, settings.sampleRate), in,
                                      static_cast<AVSampleFormat>(samples->format), samples->sample_rate,
                                      error) != nullptr;
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    return opened;
}

FFAudioEncoder::~FFAudioEncoder()
{
    av_channel_layout_uninit(&resamplerInput_);
}

int FFAudioEncoder::Configure(const TAudioEncoderSettings& s, std::string& error)
{
    AVCodecContext* c = context_.get();
    c->sample_fmt = ChooseSampleFormat(s.codec);
    c->sample_rate = ChooseSampleRate(s.codec, s.sampleRate);
    av_channel_layout_default(&c->ch_layout, s.channels);
    c->bit_rate = s.bitrate;
    c->time_base = AVRational{1, c->sample_rate};
    if (s.codec->id == AV_CODEC_ID_AAC)
        c->profile = FF_PROFILE_AAC_LOW;
    if (s.globalHeader)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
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
    if (context_->frame_size > 0 && !(s.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        frameSize_ = context_->frame_size;
    fifo_.reset(av_audio_fifo_alloc(context_->sample_fmt, context_->ch_layout.nb_channels, frameSize_ * 4));
    if (!fifo_) {
        error = "out of memory for the audio queue";
        return AVERROR(ENOMEM);
    }
    return 0;
}

int FFAudioEncoder::ChangeInput(const AVChannelLayout& layout, AVSampleFormat format, int rate, std::string& error)
{
    if (resampler_ && av_channel_layout_compare(&resamplerInput_, &layout) == 0 && resamplerInputRate_ == rate &&
        resamplerInputFormat_ == format)
        return 0;
    resampler_ = OpenResampler(context_->ch_layout, context_->sample_fmt, context_->sample_rate, layout, format, rate,
                               error);
    if (!resampler_)
        return AVERROR(EINVAL);
    av_channel_layout_uninit(&resamplerInput_);
    av_channel_layout_copy(&resamplerInput_, &layout);
    resamplerInputRate_ = rate;
    resamplerInputFormat_ = format;
    return 0;
}

int FFAudioEncoder::Resample(const AVFrame* samples, std::string& error)
{
    AVChannelLayout layout{};
    InputLayout(samples, layout);
    int ret = ChangeInput(layout, static_cast<AVSampleFormat>(samples->format), samples->sample_rate, error);
    av_channel_layout_uninit(&layout);
    if (ret < 0)
        return ret;

    int capacity = swr_get_out_samples(resampler_.get(), samples->nb_samples);
    if (capacity <= 0)
        return 0;
    AvFramePtr converted = EncoderSamples(capacity, error);
    if (!converted)
        return AVERROR(ENOMEM);
    int count = swr_convert(resampler_.get(), converted->extended_data, capacity,
                            const_cast<const uint8_t**>(samples->extended_data), samples->nb_samples);
    if (count < 0) {
        error = "audio conversion failed: " + AvErrorText(count);
        return count;
    }
    return Queue(*converted, count, error);
}

AvFramePtr FFAudioEncoder::EncoderSamples(int count, std::string& error) const
{
    AvFramePtr frame = MakeAvFrame();
    int ret = frame ? 0 : AVERROR(ENOMEM);
    if (ret >= 0) {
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
    if (count > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(samples.extended_data), count) < count) {
        error = "no memory to queue audio";
        return AVERROR(ENOMEM);
    }
    return 0;
}

int FFAudioEncoder::SendFrame(int count, bool pad, const TPacketSink& sink, std::string& error)
{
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
    samplesSent_ += frame->nb_samples;
    ret = avcodec_send_frame(context_.get(), frame.get());
    if (ret < 0) {
        error = std::string(context_->codec->name) + " refused audio: " + AvErrorText(ret);
        return ret;
    }
    return DrainEncoder(context_.get(), sink, error);
}

int FFAudioEncoder::EncodeFullFrames(bool final, const TPacketSink& sink, std::string& error)
{
    while (av_audio_fifo_size(fifo_.get()) >= frameSize_) {
        int ret = SendFrame(frameSize_, false, sink, error);
        if (ret < 0)
            return ret;
    }
    int rest = av_audio_fifo_size(fifo_.get());
    if (final && rest > 0) {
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
    ret = avcodec_send_frame(context_.get(), nullptr);
    if (ret < 0 && ret != AVERROR_EOF) {
        error = std::string(context_->codec->name) + " cannot flush: " + AvErrorText(ret);
        return ret;
    }
    return DrainEncoder(context_.get(), sink, error);
}
