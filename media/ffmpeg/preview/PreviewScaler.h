// Turns engine pictures into RGB images at the size the preview shows them.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <QImage>
#include <QSize>
#include <string>

#include "media/ffmpeg/convert/PictureScaler.h"

// The largest size with the picture's display aspect that fits inside `box`.
// An unknown sample aspect (0/x) counts as square pixels.
QSize FitInside(int width, int height, AVRational sampleAspect, QSize box);

class PreviewScaler {
public:
    // Scales `video` to fit inside `box`; on failure `error` says why.
    bool Convert(const AVFrame* video, QSize box, QImage& picture, std::string& error);

private:
    PictureScaler scaler_;  // the screen's pictures are RGB: colours follow the source's tags
};
