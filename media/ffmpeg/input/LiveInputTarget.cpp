#include "media/ffmpeg/input/LiveInputTarget.h"

#include <cstring>

void TargetFormat::Request(const M_AV_PROPS* props)
{
    std::lock_guard lock(mutex_);
    if (!props) {
        if (!native_) {
            native_ = true;
            ++generation_;
        }
        return;
    }
    if (native_ || std::memcmp(&props_, props, sizeof props_) != 0) {
        props_ = *props;
        native_ = false;
        ++generation_;
    }
}

FrameGeometry TargetFormat::Resolve(const SourceGeometry& source, uint64_t* generation) const
{
    std::lock_guard lock(mutex_);
    if (generation)
        *generation = generation_;
    if (native_) {
        FrameGeometry g = ResolveGeometry(ZeroAVProps(), source);
        // Unconverted means fields too: a reader that wants them woven
        // together asks for it when it converts the frame.
        g.interlaced = true;
        return g;
    }
    return ResolveGeometry(props_, source);
}

uint64_t TargetFormat::Generation() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}
