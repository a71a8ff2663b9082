// The bounded ring between a capture thread and the reader, and the outlet
// through which one selection's capture thread delivers into it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/common/FormatGeometry.h"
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
    // Drops the frames; when a real frame last came stays as it was.
    void Clear();
    // From now on the input counts as freshly started: the wait before
    // no-signal frames begins again.
    void MarkFreshStart();

    // Interrupt() moves the epoch on and wakes every reader: the input closed.
    uint64_t Epoch() const;
    void Interrupt();

    // When a real frame last came, or the fresh start marked after it.
    SteadyClock::time_point LastPush() const;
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
    SteadyClock::time_point lastPush_ = SteadyClock::now();
};

class AudioTap;

// One selection's way into the ring. Closing it shuts out a capture thread
// that is still winding down, so no stale frame follows a new selection.
class FrameOutlet {
public:
    explicit FrameOutlet(std::shared_ptr<FrameRing> ring);

    void SetExtAudio(std::shared_ptr<AudioTap> tap, std::vector<int> channels);
    // Takes ownership of both frames (either may be null).
    void Deliver(AVFrame* video, AVFrame* audio, int64_t ptsUs, FrameRate rate);
    void Close();

private:
    std::mutex mutex_;
    std::shared_ptr<FrameRing> ring_;
    std::shared_ptr<AudioTap> tap_;
    std::vector<int> tapChannels_;
    bool closed_ = false;
};
