// Frames for writer tests, made the way the live input makes them: a yuv420p
// picture with a bar that moves one step per frame, and stereo float-planar
// 48 kHz audio (a 440 Hz tone) of exactly the frame's duration.
#pragma once

#include <cstdint>

#include "media/ffmpeg/common/FFFrame.h"

struct TFrameMaker {
    int width = 320;
    int height = 240;
    double rate = 25;
    bool audio = true;
    bool noise = false;  // a picture of random pixels: large packets, for filling a network


    // Frame number `index`: its time stamp is index / rate on the input's clock.
    FFFramePtr Make(int64_t index) const;
    // The audio samples that belong to frame `index` (they add up exactly).
    int SamplesFor(int64_t index) const;
};
