// The engine's one resampler: any sound to a given channel layout, sample
// format and rate. swresample is set up again only when the source's layout,
// format or rate (or the target) changes, so the samples it holds back for a
// rate change come out with the next chunk.
#pragma once

#include <string>

#include "media/ffmpeg/common/AvPtr.h"

struct SoundTarget {
    int channels = 0;  // in the usual layout for that count
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
    int rate = 0;
};

// The step that failed and FFmpeg's code for it; each user words it for its own log.
enum class ResampleStep { kNone, kSource, kTarget, kLayout, kSetup, kBuffer, kConvert };
struct ResampleFault {
    ResampleStep step = ResampleStep::kNone;
    int code = 0;
};

// A new frame of `samples` samples in the target's layout, format and rate
// (buffers for at least one sample); null when out of memory.
AvFramePtr AllocSoundFrame(const SoundTarget& target, int samples);

class SoundResampler {
public:
    SoundResampler() = default;
    ~SoundResampler();
    SoundResampler(const SoundResampler&) = delete;
    SoundResampler& operator=(const SoundResampler&) = delete;

    // Sets swresample up for `in` to `target` unless it already is. Returns 0
    // or a negative AVERROR with `fault` set. Also a check that a conversion
    // can be made at all.
    int Prepare(const AVFrame* in, const SoundTarget& target, ResampleFault& fault);
    // `out` gets a new frame in the target format with `in`'s pts, or null
    // while swresample holds everything back.
    int Convert(const AVFrame* in, const SoundTarget& target, AvFramePtr& out, ResampleFault& fault);
    void Reset();

private:
    SwrContextPtr swr_;
    AVChannelLayout inLayout_{};
    int inFormat_ = -1;
    int inRate_ = 0;
    SoundTarget target_;
};
