// The engine's one picture scaler: any picture to a given size and pixel
// format. The swscale context is kept while the source keeps its size, pixel
// format, colourspace and range and the target stays the same, since making
// one costs more than scaling a picture with it. The pictures it makes come
// from a pool of its own, so a stream of them allocates nothing per picture.
#pragma once

#include <string>

#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/common/PicturePool.h"

// Pictures beyond this are not from any input the engine opens; refusing them
// keeps a corrupt frame from asking for gigabytes of image.
constexpr int kLargestPictureSide = 16384;

// A picture with a known pixel format, pixels and a size within bounds.
bool PictureUsable(const AVFrame* in);

struct PictureTarget {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int algorithm = SWS_BILINEAR;  // swscale's SWS_* flags
};

// The step that failed and FFmpeg's code for it; each user words it for its own log.
enum class ScaleStep { kNone, kSource, kTarget, kContext, kBuffer, kScale };
struct ScaleFault {
    ScaleStep step = ScaleStep::kNone;
    int code = 0;
};

class PictureScaler {
public:
    // Into planes the caller owns (an image, a buffer of its own) laid out as
    // `target` says. Returns 0 or a negative AVERROR with `fault` set.
    int ScaleInto(const AVFrame* in, const PictureTarget& target, uint8_t* const planes[4],
                  const int strides[4], ScaleFault& fault);
    // A new picture of the target, on a buffer of the scaler's pool; the
    // caller stamps its timing and properties.
    int Scale(const AVFrame* in, const PictureTarget& target, AvFramePtr& out, ScaleFault& fault);

    // Buffers the scaler's pool has made so far (for the allocation tests).
    size_t PicturesMade() const { return pool_.Made(); }

private:
    int Prepare(const AVFrame* in, const PictureTarget& target, ScaleFault& fault);

    struct Key {
        int width = 0, height = 0, format = -1, colourspace = -1, range = -1;
        PictureTarget target;
        bool operator==(const Key& o) const;
    };
    SwsContextPtr sws_;
    Key key_;
    PicturePool pool_;
};
