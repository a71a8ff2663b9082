/*
 * Fits an engine picture into the preview's box and scales it into an RGB image. Convert checks
 * the frame, gets the target size from FitInside and an image to draw into from Canvas, then hands
 * out that image as a shared QImage. The sharing is also the bookkeeping: a canvas whose data
 * someone else still holds is not drawn into.
 */
#include "media/ffmpeg/preview/PreviewScaler.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cmath>

#include "media/ffmpeg/common/AvError.h"

QSize FitInside(int width, int height, AVRational sampleAspect, QSize box)
{
    if (width <= 0 || height <= 0 || box.width() <= 0 || box.height() <= 0)
        return {};
    double aspect = double(width) / height;
    if (sampleAspect.num > 0 && sampleAspect.den > 0)
        aspect *= av_q2d(sampleAspect);
    int fitWidth = box.width();
    // Full width is tried first. 1920x1080 in a 640x480 box gives 640x360; in a 640x300 box, 360
    // is too high, so the height becomes 300 and the width 533.
    int fitHeight = int(std::lround(fitWidth / aspect));
    if (fitHeight > box.height()) {
        fitHeight = box.height();
        fitWidth = int(std::lround(fitHeight * aspect));
    }
    // Rounding can bring a very thin picture to nothing: 1000x1 in a 100x100 box gets height 0.
    if (fitWidth <= 0 || fitHeight <= 0)
        return {};
    return {fitWidth, fitHeight};
}

bool PreviewScaler::Convert(const AVFrame* video, QSize box, QImage& picture, std::string& error)
{
    if (!video || !video->data[0] || video->width <= 0 || video->height <= 0
        || video->width > kLargestPictureSide || video->height > kLargestPictureSide) {
        error = "the frame has no usable picture";
        return false;
    }
    auto format = AVPixelFormat(video->format);
    // This also ensures that the format has a name for the error text further down.
    if (!av_pix_fmt_desc_get(format)) {
        error = "the picture has an unknown pixel format";
        return false;
    }
    QSize fitted = FitInside(video->width, video->height, video->sample_aspect_ratio, box);
    if (fitted.isEmpty()) {
        error = "the preview window has no room";
        return false;
    }
    QImage* image = Canvas(fitted);
    if (!image) {
        error = "no memory for the preview picture";
        return false;
    }
    uint8_t* planes[4] = {image->bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image->bytesPerLine()), 0, 0, 0};
    ScaleFault fault;
    int ret = scaler_.ScaleInto(video, {fitted.width(), fitted.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR},
                                planes, strides, fault);
    if (ret < 0) {
        if (fault.step == ScaleStep::kScale)
            error = "sws_scale failed: " + AvErrorText(ret);
        else
            error = std::string("cannot scale pictures of format ") + av_get_pix_fmt_name(format);
        return false;
    }
    picture = *image;  // shared: the canvas is drawn into again once the screen lets go of it
    return true;
}

QImage* PreviewScaler::Canvas(QSize size)
{
    QImage* free = nullptr;
    for (QImage& canvas : canvases_) {
        // A null QImage never counts as detached, so it is tested for by itself; otherwise the
        // empty slots would look taken.
        if (!canvas.isNull() && !canvas.isDetached())
            continue;  // on screen or on its way there
        if (canvas.size() == size)
            return &canvas;
        // The first free canvas of another size is only remembered, as a later one may fit
        // exactly.
        free = free ? free : &canvas;
    }
    QImage& canvas = free ? *free : oneOff_;
    // QImage::Format_RGB32 is 0xffRRGGBB in host order, which is FFmpeg's RGB32.
    canvas = QImage(size, QImage::Format_RGB32);
    ++made_;
    return canvas.isNull() ? nullptr : &canvas;
}
