// The format the reader last asked for, handed to the capture thread so it
// converts each picture once, straight into what will be read.
#pragma once

#include <cstdint>
#include <mutex>

#include "media/MediaTypes.h"
#include "media/ffmpeg/common/FormatGeometry.h"

class TargetFormat {
public:
    // A record from ReadFrameAs, or null for ReadFrame: the source's own format.
    void Request(const M_AV_PROPS* props);
    // The geometry for a source; `generation` tells the caller whether the
    // request changed since it last looked.
    FrameGeometry Resolve(const SourceGeometry& source, uint64_t* generation = nullptr) const;
    uint64_t Generation() const;

private:
    mutable std::mutex mutex_;
    bool native_ = true;
    M_AV_PROPS props_ = ZeroAVProps();
    uint64_t generation_ = 0;
};
