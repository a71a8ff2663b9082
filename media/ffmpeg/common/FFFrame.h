// One frame of the FFmpeg engine: a video picture and the audio of its duration.
// Both are reference-counted AVFrames, so a copy shares the pixel and sample buffers.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <memory>

#include "media/MediaSdk.h"
#include "media/ffmpeg/common/AvPtr.h"

// The engine's working formats: every input is converted once to these, and the
// writer and the preview take them as they are.
constexpr AVPixelFormat kEngineVideoFormat = AV_PIX_FMT_YUV420P;
constexpr AVSampleFormat kEngineAudioFormat = AV_SAMPLE_FMT_FLTP;
constexpr int kEngineSampleRate = 48000;

class FFFrame final : public IMFFrame {
public:
    FFFrame() = default;
    FFFrame(const FFFrame&) = delete;
    FFFrame& operator=(const FFFrame&) = delete;

    // Either reference may be null.
    static std::shared_ptr<FFFrame> Adopt(AvFramePtr video, AvFramePtr audio, int64_t ptsUs,
                                          double rate, uint32_t flags);
    // A new frame that shares this one's buffers.
    std::shared_ptr<FFFrame> Share() const;

    MResult ConvertFrame(const M_AV_PROPS& props, IMFFramePtr& out, const std::string& hints) override;
    MResult GetFrameInfo(M_FRAME_INFO& info) override;

    const AVFrame* Video() const { return video_.get(); }
    const AVFrame* Audio() const { return audio_.get(); }
    int64_t PtsUs() const { return ptsUs_; }     // presentation time on the input's clock
    double Rate() const { return rate_; }        // nominal frames per second
    uint32_t Flags() const { return flags_; }    // kFrameFlagNoSignal, ...

private:
    AvFramePtr video_;
    AvFramePtr audio_;
    int64_t ptsUs_ = 0;
    double rate_ = 0;
    uint32_t flags_ = 0;
};

using FFFramePtr = std::shared_ptr<FFFrame>;
