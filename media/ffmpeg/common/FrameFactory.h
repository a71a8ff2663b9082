// The engine's frame factory: a copy of a frame is a new reference to the same
// picture and sound buffers, never a pixel copy.
#pragma once

#include "media/MediaSdk.h"

class FFFrameFactory final : public IMFFactory {
public:
    FFFrameFactory() = default;

    // Only frames of this engine can be copied; anything else is M_INVALIDARG.
    MResult CopyFrame(const IMFFramePtr& frame, int flag, IMFFramePtr& copy) override;
};
