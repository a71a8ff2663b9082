// What a writer checks of each frame it is given, before its queue: breaks in
// the input's time stamps (a step of more than one and a half frames), and,
// for the first frame after an open, whether the encoders can take its sound
// (a channel count without a usual layout cannot be mixed down). A frame
// format refused once is refused until the next open.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/output/EncoderAudio.h"

class TFrameIntake {
public:
    // A new open: the next frame is checked against these audio settings
    // (codec null: no audio to check).
    void Expect(const TAudioEncoderSettings& audio);
    // A new output: the next frame starts the time stamps again.
    void ResetTiming();

    // Counts a break. True when the frame's format can be encoded; the first
    // time it cannot, `reason` says why (empty on later refusals).
    bool Take(const FFFrame& frame, std::string& reason);
    bool Refused() const { return refused_; }
    int64_t Breaks() const { return breaks_; }

private:
    void NoteTiming(const FFFrame& frame);

    std::mutex checkMutex_;
    bool checked_ = true;
    TAudioEncoderSettings audio_;
    std::atomic<bool> refused_{false};

    std::mutex timingMutex_;
    int64_t lastPtsUs_ = 0;
    bool havePts_ = false;
    std::atomic<int64_t> breaks_{0};
};
