// The bounded queue in front of a writer's encode-and-mux thread. Pushing waits
// as asked when it is full; a queue that refuses (output closed, down or failed)
// turns every push away at once, including those already waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "media/ffmpeg/common/FFFrame.h"

enum class EPushResult { Taken, Full, Refused };

class TWriterQueue {
public:
    void SetCapacity(size_t capacity);
    // Whether pushes are taken; refusing also wakes every waiting push.
    void Accept(bool accept);
    // waitMs: < 0 until there is room (or the queue refuses), 0 no wait, > 0 that long.
    EPushResult Push(FFFramePtr frame, int waitMs);
    // The oldest frame, or null once the wait has passed or Wake was called.
    FFFramePtr Pop(std::chrono::milliseconds wait);
    void Wake();
    // Drops every frame; returns how many there were.
    size_t Clear();
    size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable frames_;
    std::deque<FFFramePtr> queue_;
    size_t capacity_ = 100;
    bool accept_ = false;
    uint64_t wakes_ = 0;
};
