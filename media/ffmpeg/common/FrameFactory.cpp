#include "media/ffmpeg/common/FrameFactory.h"

#include "media/ffmpeg/common/FFFrame.h"

// The flag asks for a copy the caller owns; a shared reference already is
// one, since nothing in the engine writes to a frame once made.
MResult FFFrameFactory::CopyFrame(const IMFFramePtr& frame, int, IMFFramePtr& copy)
{
    copy.reset();
    auto source = std::dynamic_pointer_cast<FFFrame>(frame);
    if (!source) {
        // An empty frame is what the program passes after a read that timed out,
        // many times a second; only a foreign frame is worth a line.
        if (frame)
            MediaLog("CopyFrame: not a frame of the FFmpeg engine");
        return M_INVALIDARG;
    }
    auto shared = source->Share();
    if (!shared) {
        MediaLog("CopyFrame: out of memory");
        return M_FAIL;
    }
    copy = shared;
    return M_OK;
}
