// Audio levels of one frame, for the bars the preview draws over the picture.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <vector>

// The floor of the level scale: quieter audio, and silence, read as this.
constexpr float kLevelFloorDb = -60.0f;

// RMS level of each channel in dB below full scale, at most eight channels.
// Empty when the frame holds no float audio.
std::vector<float> AudioLevelsDb(const AVFrame* audio);
