/*
 * Passes frames first in, first out from Push to Pop under one mutex, refusing pushes until
 * Accept(true), while frames already queued stay available to Pop.
 */
#include "media/ffmpeg/output/WriterQueue.h"

void TWriterQueue::SetCapacity(size_t capacity)
{
    std::lock_guard lock(mutex_);
    // With 0 no push would ever find room; a capacity below the current size drops nothing, it
    // only holds pushes back until enough is popped.
    capacity_ = std::max<size_t>(1, capacity);
    room_.notify_all();
}

void TWriterQueue::Accept(bool accept)
{
    std::lock_guard lock(mutex_);
    accept_ = accept;
    room_.notify_all();
}

EPushResult TWriterQueue::Push(FFFramePtr frame, int waitMs)
{
    std::unique_lock lock(mutex_);
    auto canGo = [this] { return !accept_ || queue_.size() < capacity_; };
    if (waitMs < 0)
        room_.wait(lock, canGo);
    else if (waitMs > 0)
        room_.wait_for(lock, std::chrono::milliseconds(waitMs), canGo);
    // Tested before fullness, so a push woken by a refusal reports Refused even when the queue is
    // full.
    if (!accept_)
        return EPushResult::Refused;
    if (queue_.size() >= capacity_)
        return EPushResult::Full;
    queue_.push_back(std::move(frame));
    frames_.notify_one();
    return EPushResult::Taken;
}

FFFramePtr TWriterQueue::Pop(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    // Only a Wake during this wait ends it early, say 4 becoming 5; one made before is not
    // remembered.
    const uint64_t wakes = wakes_;
    frames_.wait_for(lock, wait, [&] { return !queue_.empty() || wakes_ != wakes; });
    if (queue_.empty())
        return nullptr;
    FFFramePtr frame = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return frame;
}

void TWriterQueue::Wake()
{
    std::lock_guard lock(mutex_);
    ++wakes_;
    frames_.notify_all();
}

size_t TWriterQueue::Clear()
{
    std::deque<FFFramePtr> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
        room_.notify_all();
    }
    return dropped.size();  // the frames are released outside the lock
}

size_t TWriterQueue::Size() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}
