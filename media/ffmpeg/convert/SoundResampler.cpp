/*
 * Converts sound chunk by chunk to a target layout, format and rate through one swresample context
 * that lives across calls. Prepare compares the chunk and target with what the context was set up
 * for and rebuilds it on a difference; Convert then sizes a frame, fills it and trims it to what
 * came out. Chunks of one stream must come in order, because the context carries samples from one
 * to the next.
 */
#include "media/ffmpeg/convert/SoundResampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>

namespace {

constexpr int kMaxChannels = 64;
constexpr int kMaxRate = 768000;

// A chunk of no samples is allowed; a missing rate, channel count or format is not.
bool SoundUsable(const AVFrame* in)
{
    return in && in->sample_rate > 0 && in->sample_rate <= kMaxRate &&
           in->ch_layout.nb_channels > 0 && in->ch_layout.nb_channels <= kMaxChannels &&
           in->nb_samples >= 0 && in->format >= 0;
}

// The byte size is 0 for an unknown sample format, which is how a format left at
// AV_SAMPLE_FMT_NONE is refused.
bool TargetUsable(const SoundTarget& t)
{
    return t.channels > 0 && t.channels <= kMaxChannels && t.rate > 0 && t.rate <= kMaxRate &&
           av_get_bytes_per_sample(t.format) > 0;
}

bool SameTarget(const SoundTarget& a, const SoundTarget& b)
{
    return a.channels == b.channels && a.format == b.format && a.rate == b.rate;
}

// The source's layout; one that only gives a channel count is taken as that
// count's usual layout.
int SourceLayout(const AVFrame* in, AVChannelLayout& layout)
{
    if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&layout, in->ch_layout.nb_channels);
        return 0;
    }
    return av_channel_layout_copy(&layout, &in->ch_layout);
}

} // namespace

AvFramePtr AllocSoundFrame(const SoundTarget& target, int samples)
{
    AvFramePtr frame = MakeAvFrame();
    if (!frame)
        return nullptr;
    frame->format = target.format;
    frame->sample_rate = target.rate;
    av_channel_layout_default(&frame->ch_layout, target.channels);
    // av_frame_get_buffer refuses an audio frame of 0 samples, so at least one is allocated; the
    // asked count is put back afterwards.
    frame->nb_samples = std::max(samples, 1);
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    frame->nb_samples = samples;
    return frame;
}

SoundResampler::~SoundResampler()
{
    Reset();
}

void SoundResampler::Reset()
{
    swr_.reset();
    av_channel_layout_uninit(&inLayout_);
    inFormat_ = -1;
    inRate_ = 0;
    target_ = {};
}

int SoundResampler::Prepare(const AVFrame* in, const SoundTarget& target, ResampleFault& fault)
{
    if (!SoundUsable(in)) {
        fault = {ResampleStep::kSource, AVERROR(EINVAL)};
        return fault.code;
    }
    if (!TargetUsable(target)) {
        fault = {ResampleStep::kTarget, AVERROR(EINVAL)};
        return fault.code;
    }
    AVChannelLayout inLayout{};
    if (SourceLayout(in, inLayout) < 0) {
        fault = {ResampleStep::kLayout, AVERROR(ENOMEM)};
        return fault.code;
    }
    if (swr_ && in->format == inFormat_ && in->sample_rate == inRate_ &&
        av_channel_layout_compare(&inLayout, &inLayout_) == 0 && SameTarget(target, target_)) {
        // The context stays, and this call's copy of the layout must be freed here since nothing
        // takes it over.
        av_channel_layout_uninit(&inLayout);
        return 0;
    }
    // Samples the old context still held are dropped with it.
    Reset();
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, target.channels);
    SwrContext* made = nullptr;
    int ret = swr_alloc_set_opts2(&made, &outLayout, target.format, target.rate, &inLayout,
                                  AVSampleFormat(in->format), in->sample_rate, 0, nullptr);
    // Owned at once, so a failure in swr_init below frees it through Reset.
    swr_.reset(made);
    if (ret >= 0)
        ret = swr_init(swr_.get());
    if (ret < 0) {
        av_channel_layout_uninit(&inLayout);
        Reset();
        fault = {ResampleStep::kSetup, ret};
        return ret;
    }
    inLayout_ = inLayout;  // takes over what the copy allocated, if anything
    inFormat_ = in->format;
    inRate_ = in->sample_rate;
    target_ = target;
    return 0;
}

int SoundResampler::Convert(const AVFrame* in, const SoundTarget& target, AvFramePtr& out,
                            ResampleFault& fault)
{
    out.reset();
    int ret = Prepare(in, target, fault);
    if (ret < 0)
        return ret;
    int capacity = swr_get_out_samples(swr_.get(), in->nb_samples);
    if (capacity <= 0)
        return 0;
    AvFramePtr converted = AllocSoundFrame(target, capacity);
    if (!converted) {
        fault = {ResampleStep::kBuffer, AVERROR(ENOMEM)};
        return fault.code;
    }
    // The capacity is an upper bound. For 1024 samples from 44100 to 48000 Hz about 1115 are due,
    // but the rate filter may keep some back, so the count returned is the one to trust.
    int samples = swr_convert(swr_.get(), converted->extended_data, capacity,
                              const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
    if (samples < 0) {
        fault = {ResampleStep::kConvert, samples};
        return samples;
    }
    // No error: swresample kept the whole chunk, and out stays null.
    if (samples == 0)
        return 0;
    converted->nb_samples = samples;
    converted->pts = in->pts;
    out = std::move(converted);
    return 0;
}
