// Turns engine pictures into RGB images at the size the preview shows them.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <QImage>
#include <QSize>
#include <array>
#include <string>

#include "media/ffmpeg/convert/PictureScaler.h"

// The largest size with the picture's display aspect that fits inside `box`.
// An unknown sample aspect (0/x) counts as square pixels.
QSize FitInside(int width, int height, AVRational sampleAspect, QSize box);

class PreviewScaler {
public:
    // Scales `video` to fit inside `box`; on failure `error` says why.
    bool Convert(const AVFrame* video, QSize box, QImage& picture, std::string& error);

    // Images made so far: a shown preview of one size makes a few, then none.
    int ImagesMade() const { return made_; }

private:
    // An image of `size` that nobody else holds, to draw into: one the screen
    // has let go of, or a new one kept for next time.
    QImage* Canvas(QSize size);

    PictureScaler scaler_;  // the screen's pictures are RGB: colours follow the source's tags
    // The one on screen, the one on its way there, the one being drawn.
    std::array<QImage, 3> canvases_;
    QImage oneOff_;  // when the screen holds all three
    int made_ = 0;
};
