// The live input's properties: their names, their values and how a text
// becomes one.
#pragma once

#include <string>
#include <vector>

#include "media/MediaSdk.h"

struct LiveInputSettings {
    // Kept and reported, but without effect here: the capture threads spend
    // their time blocked on I/O, and a raised priority (real-time scheduling)
    // needs privileges an unattended publisher should not hold.
    int threadPriority = 0;
    int buffers = 10;
    // Kept without effect: callers still pass a device buffer length, but the
    // external audio keeps its own short lead (see AudioTap).
    int extAudioBufferMs = 0;
    bool noSignalEnabled = false;
    int noSignalMaxWaitMs = 0;  // 0: the engine's default
    bool stabilizeFps = false;
    std::string noSignalPicture;
    std::vector<int> extAudioChannels{0, 1};
};

inline constexpr int kDefaultNoSignalWaitMs = 500;
inline constexpr int kMaxInputBuffers = 1000;

// Sets one property from its text. M_OK, or M_INVALIDARG with `error` saying
// why (unknown name, value not of the property's kind or out of range).
// "no_signal.picture" is only stored here; the input loads the picture.
MResult ApplyLiveInputProperty(LiveInputSettings& settings, const std::string& name,
                               const std::string& value, std::string& error);

// The property's value as text; false for an unknown name.
bool LiveInputPropertyText(const LiveInputSettings& settings, const std::string& name,
                           std::string& value);
