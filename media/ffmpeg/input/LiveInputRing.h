// The bounded ring between a capture thread and the reader, and the outlet
// through which one selection's capture thread delivers into it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/common/FormatGeometry.h"
#include "media/ffmpeg/input/InputTimeline.h"
#include "media/ffmpeg/input/LiveInputThread.h"

class FrameRing {
public:
    explicit FrameRing(size_t capacity = 10);

    void SetCapacity(size_t capacity);
    // When the ring is full the oldest frame goes: a live reader wants the newest.
    void Push(FFFramePtr frame);
    bool TryPop(FFFramePtr& frame);
    // Waits until a frame is there, `until` passes or the epoch moves on.
    void WaitUntil(SteadyClock::time_point until, uint64_t epoch);
    void Clear();

    // Interrupt() moves the epoch on and wakes every reader: the input closed.
    uint64_t Epoch() const;
    void Interrupt();

    size_t Size() const;
    uint64_t Pushed() const;
    uint64_t Overflows() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<FFFramePtr> frames_;
    size_t capacity_;
    uint64_t epoch_ = 0;
    uint64_t pushed_ = 0;
    uint64_t overflows_ = 0;
};

class AudioTap;

// One selection's way into the ring and onto the input's timeline. Closing it
// shuts out a capture thread that is still winding down, so no stale frame
// follows a new selection and no stale picture holds off the no-signal ones.
class FrameOutlet {
public:
    FrameOutlet(std::shared_ptr<FrameRing> ring, std::shared_ptr<InputTimeline> timeline);

    void SetExtAudio(std::shared_ptr<AudioTap> tap, std::vector<int> channels);
    // The tick a real picture that wants `wanted` shows on (see
    // InputTimeline::TakeRealTick); none once the outlet is closed.
    std::optional<int64_t> TakeTick(int64_t wanted, FrameRate rate);
    // Either frame may be null.
    void Deliver(AvFramePtr video, AvFramePtr audio, int64_t ptsUs, FrameRate rate);
    void Close();

    InputTimeline& Timeline() const { return *timeline_; }

private:
    std::mutex mutex_;
    std::shared_ptr<FrameRing> ring_;
    const std::shared_ptr<InputTimeline> timeline_;
    std::shared_ptr<AudioTap> tap_;
    std::vector<int> tapChannels_;
    bool closed_ = false;
};
