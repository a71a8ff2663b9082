/*
 * Turns one picture into a given size and pixel format with swscale, either into the caller's
 * planes or into a picture from the scaler's own pool. Both routes pass through Prepare, which
 * checks source and target and then keeps or rebuilds the context according to a key of everything
 * it was built from. A failure comes back as a negative code, with the fault naming the step that
 * gave it.
 */
#include "media/ffmpeg/convert/PictureScaler.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

namespace {

int SwsColourspace(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    default:
        return SWS_CS_DEFAULT;  // BT.601, what untagged SD and test sources use
    }
}

// The YUVJ formats mean full range by themselves, so they win over whatever the range tag says.
// For other formats only an explicit JPEG tag counts; an untagged picture is taken as limited
// range.
bool IsFullRange(const AVFrame* video)
{
    switch (video->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
        return true;
    default:
        return video->color_range == AVCOL_RANGE_JPEG;
    }
}

bool IsRgb(int format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(format));
    return desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
}

bool TargetUsable(const PictureTarget& t)
{
    return t.width > 0 && t.height > 0 && t.width <= kLargestPictureSide &&
           t.height <= kLargestPictureSide && av_pix_fmt_desc_get(t.format) != nullptr;
}

// A YUV picture shown as RGB takes its matrix and range from the source's
// tags; the image for a screen is always full range. YUV to YUV keeps
// swscale's own handling, which follows the pixel formats. A refusal (-1, not
// an AVERROR code) leaves swscale's BT.601 defaults, which still give a picture.
void ChooseColourDetails(SwsContext* sws, const AVFrame* in, AVPixelFormat target)
{
    if (IsRgb(in->format) || !IsRgb(target))
        return;
    // The target range is fixed at 1 (full). The last three values leave the picture's tone alone:
    // brightness 0, then contrast and saturation in 16.16 fixed point, where 1 << 16 is 1.0.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SwsColourspace(in->colorspace)),
                             IsFullRange(in) ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
}

} // namespace

bool PictureUsable(const AVFrame* in)
{
    return in && in->width > 0 && in->height > 0 && in->width <= kLargestPictureSide &&
           in->height <= kLargestPictureSide && in->format >= 0 &&
           av_pix_fmt_desc_get(AVPixelFormat(in->format)) != nullptr && in->data[0];
}

// Colourspace and range belong here because the colour details are set only when a context is
// made. Without them, a stream that changed its tags at the same size would keep the old matrix.
bool PictureScaler::Key::operator==(const Key& o) const
{
    return width == o.width && height == o.height && format == o.format &&
           colourspace == o.colourspace && range == o.range && target.width == o.target.width &&
           target.height == o.target.height && target.format == o.target.format &&
           target.algorithm == o.target.algorithm;
}

int PictureScaler::Prepare(const AVFrame* in, const PictureTarget& target, ScaleFault& fault)
{
    if (!PictureUsable(in)) {
        fault = {ScaleStep::kSource, AVERROR(EINVAL)};
        return fault.code;
    }
    if (!TargetUsable(target)) {
        fault = {ScaleStep::kTarget, AVERROR(EINVAL)};
        return fault.code;
    }
    Key key{in->width, in->height, in->format, in->colorspace, IsFullRange(in) ? 1 : 0, target};
    if (sws_ && key == key_)
        return 0;
    // The old context goes before the new one is stored. If making it fails, sws_ is null, so the
    // stale key_ cannot match on the next call.
    sws_.reset(sws_getContext(in->width, in->height, AVPixelFormat(in->format), target.width,
                              target.height, target.format, target.algorithm, nullptr, nullptr,
                              nullptr));
    if (!sws_) {
        fault = {ScaleStep::kContext, AVERROR(EINVAL)};
        return fault.code;
    }
    ChooseColourDetails(sws_.get(), in, target.format);
    key_ = key;
    return 0;
}

int PictureScaler::ScaleInto(const AVFrame* in, const PictureTarget& target,
                             uint8_t* const planes[4], const int strides[4], ScaleFault& fault)
{
    int ret = Prepare(in, target, fault);
    if (ret < 0)
        return ret;
    ret = sws_scale(sws_.get(), in->data, in->linesize, 0, in->height, planes, strides);
    if (ret < 0) {
        fault = {ScaleStep::kScale, ret};
        return ret;
    }
    return 0;
}

int PictureScaler::Scale(const AVFrame* in, const PictureTarget& target, AvFramePtr& out,
                         ScaleFault& fault)
{
    out.reset();
    // Checked before a buffer is made, so a bad source is not named a lack of memory.
    int ret = Prepare(in, target, fault);
    if (ret < 0)
        return ret;
    AvFramePtr scaled = pool_.Get(target.width, target.height, target.format);
    if (!scaled) {
        fault = {ScaleStep::kBuffer, AVERROR(ENOMEM)};
        return fault.code;
    }
    // ScaleInto prepares again, but the key matches by now, so this costs a comparison and no
    // second context.
    ret = ScaleInto(in, target, scaled->data, scaled->linesize, fault);
    if (ret < 0)
        return ret;
    // Handed over only after scaling succeeded; on each failure above, out stays null.
    out = std::move(scaled);
    return 0;
}
