// The converters that turn a frame's picture into another format on request
// (FFFrame::ConvertFrame), kept between requests. Making a yadif graph and a
// scaler costs more than using them, and a stream converted frame by frame
// wants the picture before each one as the deinterlacer's neighbour, so one
// converter per source format and target stays alive. A few are kept; the one
// used least recently goes first.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/common/FormatGeometry.h"

class PictureConverters {
public:
    static constexpr size_t kKept = 4;

    PictureConverters();
    ~PictureConverters();
    PictureConverters(const PictureConverters&) = delete;
    PictureConverters& operator=(const PictureConverters&) = delete;

    // The process's own, which every frame converts with.
    static PictureConverters& Shared();

    // Converts `in`, the picture of a frame at `ptsUs` of a stream of `rate`
    // frames a second, to the size and scan the geometry asks for. Several
    // threads may convert at once. Returns 0 or a negative AVERROR with
    // `error` naming the step.
    int Convert(const AVFrame* in, int64_t ptsUs, double rate, const FrameGeometry& g,
                AvFramePtr& out, std::string& error);

    // How many converters were made so far (each new source format or target
    // makes one; one dropped and needed again is made anew).
    int64_t Made() const;

private:
    struct Key;
    class Converter;

    std::unique_ptr<Converter> Take(const Key& key);
    void Give(std::unique_ptr<Converter> converter);

    mutable std::mutex mutex_;
    std::list<std::unique_ptr<Converter>> kept_;  // the most recently used first
    int64_t made_ = 0;
};
