/*
 * Passes packets from the encoder's thread to the sender's under one mutex. Push trims the queue
 * from the front when its time span exceeds the bound, Pop waits on the condition variable, and
 * Close lets the sender drain what is left before Drained turns true.
 */
#include "media/ffmpeg/output/PacketQueue.h"

void TPacketQueue::Push(TQueuedPacket item)
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    if (awaitingKeyframe_) {
        // Audio is dropped as well while waiting, so the queue starts again with a video keyframe.
        if (!item.Keyframe()) {
            CountDropLocked(item);
            return;
        }
        awaitingKeyframe_ = false;
    }
    queue_.push_back(std::move(item));
    KeepBoundLocked();
    ready_.notify_one();
}

double TPacketQueue::SpanLocked() const
{
    return queue_.empty() ? 0.0 : queue_.back().seconds - queue_.front().seconds;
}

void TPacketQueue::KeepBoundLocked()
{
    while (SpanLocked() > bound_) {
        // The search skips the front, which may itself be a keyframe. With a bound of 2 s,
        // keyframes at 0, 1 and 2 s and a packet at 2.1 s, the group from 0 goes and the span
        // falls to 1.1 s.
        size_t next = 1;
        while (next < queue_.size() && !queue_[next].Keyframe())
            ++next;
        if (next == queue_.size()) {
            // No later keyframe: the pictures held depend on what goes, so
            // they all go, and so does what comes until a group starts.
            awaitingKeyframe_ = true;
            ++drops_.groups;
            DropFrontLocked(queue_.size());
            return;
        }
        ++drops_.groups;
        DropFrontLocked(next);
    }
}

void TPacketQueue::DropFrontLocked(size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        CountDropLocked(queue_.front());
        queue_.pop_front();
    }
}

void TPacketQueue::CountDropLocked(const TQueuedPacket& item)
{
    ++drops_.packets;
    if (!item.video)
        return;
    ++drops_.pictures;
    if (droppedPictures_)
        ++*droppedPictures_;
}

TQueuedPacket TPacketQueue::Pop(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    // The condition is checked again on waking, since Push signals even when trimming has emptied
    // the queue.
    ready_.wait_for(lock, wait, [this] { return !queue_.empty() || closed_; });
    if (queue_.empty())
        return {};
    TQueuedPacket item = std::move(queue_.front());
    queue_.pop_front();
    return item;
}

void TPacketQueue::Close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
}

void TPacketQueue::Reopen()
{
    // Declared before the lock, so the packets are freed after it is released.
    std::deque<TQueuedPacket> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    closed_ = false;
    awaitingKeyframe_ = false;
}

bool TPacketQueue::Drained() const
{
    std::lock_guard lock(mutex_);
    return closed_ && queue_.empty();
}

size_t TPacketQueue::Clear()
{
    std::deque<TQueuedPacket> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }
    return dropped.size();  // the packets are freed outside the lock
}

size_t TPacketQueue::Size() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

TPacketDrops TPacketQueue::Drops() const
{
    std::lock_guard lock(mutex_);
    return drops_;
}
