#include "media/ffmpeg/preview/PreviewScaler.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>

#include "media/ffmpeg/common/AvError.h"

namespace {

// Pictures beyond this are not from any input the engine opens; refusing them
// keeps a corrupt frame from asking for gigabytes of image.
constexpr int kMaxSide = 16384;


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

} // namespace

QSize FitInside(int width, int height, AVRational sampleAspect, QSize box)
{
    if (width <= 0 || height <= 0 || box.width() <= 0 || box.height() <= 0)
        return {};
    double aspect = double(width) / height;
    if (sampleAspect.num > 0 && sampleAspect.den > 0)
        aspect *= av_q2d(sampleAspect);
    int fitWidth = box.width();
    int fitHeight = int(std::lround(fitWidth / aspect));
    if (fitHeight > box.height()) {
        fitHeight = box.height();
        fitWidth = int(std::lround(fitHeight * aspect));
    }
    if (fitWidth <= 0 || fitHeight <= 0)
        return {};
    return {fitWidth, fitHeight};
}

PreviewScaler::~PreviewScaler()
{
    sws_freeContext(sws_);
}

void PreviewScaler::UpdateColorspace(const AVFrame* video)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(video->format));
    if (desc->flags & AV_PIX_FMT_FLAG_RGB)
        return;  // RGB sources carry no YUV matrix to choose
    int colourspace = SwsColourspace(video->colorspace);
    int fullRange = IsFullRange(video) ? 1 : 0;
    if (sws_ == colourSetFor_ && colourspace == colourspace_ && fullRange == fullRange_)
        return;
    // The image is RGB for the screen: always full range. A refusal (-1, not an
    // AVERROR code) leaves swscale's BT.601 defaults, which still give a picture.
    sws_setColorspaceDetails(sws_, sws_getCoefficients(colourspace), fullRange,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    colourSetFor_ = sws_;
    colourspace_ = colourspace;
    fullRange_ = fullRange;
}

bool PreviewScaler::Convert(const AVFrame* video, QSize box, QImage& picture, std::string& error)
{
    if (!video || !video->data[0] || video->width <= 0 || video->height <= 0
        || video->width > kMaxSide || video->height > kMaxSide) {
        error = "the frame has no usable picture";
        return false;
    }
    auto format = AVPixelFormat(video->format);
    if (!av_pix_fmt_desc_get(format)) {
        error = "the picture has an unknown pixel format";
        return false;
    }
    QSize fitted = FitInside(video->width, video->height, video->sample_aspect_ratio, box);
    if (fitted.isEmpty()) {
        error = "the preview window has no room";
        return false;
    }
    // QImage::Format_RGB32 is 0xffRRGGBB in host order, which is FFmpeg's RGB32.
    QImage image(fitted, QImage::Format_RGB32);
    if (image.isNull()) {
        error = "no memory for the preview picture";
        return false;
    }
    sws_ = sws_getCachedContext(sws_, video->width, video->height, format, fitted.width(),
                                fitted.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
    if (!sws_) {
        error = std::string("cannot scale pictures of format ") + av_get_pix_fmt_name(format);
        return false;
    }
    UpdateColorspace(video);
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    int ret = sws_scale(sws_, video->data, video->linesize, 0, video->height, planes, strides);
    if (ret < 0) {
        error = "sws_scale failed: " + AvErrorText(ret);
        return false;
    }
    picture = std::move(image);
    return true;
}
