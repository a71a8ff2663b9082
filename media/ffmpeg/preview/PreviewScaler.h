// Turns engine pictures into RGB images at the size the preview shows them.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <QImage>
#include <QSize>
#include <string>

struct SwsContext;

// The largest size with the picture's display aspect that fits inside `box`.
// An unknown sample aspect (0/x) counts as square pixels.
QSize FitInside(int width, int height, AVRational sampleAspect, QSize box);

class PreviewScaler {
public:
    PreviewScaler() = default;
    ~PreviewScaler();
    PreviewScaler(const PreviewScaler&) = delete;
    PreviewScaler& operator=(const PreviewScaler&) = delete;

    // Scales `video` to fit inside `box`; on failure `error` says why.
    bool Convert(const AVFrame* video, QSize box, QImage& picture, std::string& error);

private:
    void UpdateColorspace(const AVFrame* video);

    SwsContext* sws_ = nullptr;
    SwsContext* colourSetFor_ = nullptr;  // the context whose colour details were last set
    int colourspace_ = -1;
    int fullRange_ = -1;
};
