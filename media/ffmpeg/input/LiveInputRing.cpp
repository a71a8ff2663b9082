/*
 * Passes finished frames from a capture thread to a reader through a bounded queue under one
 * mutex. Deliver() mixes in the tapped audio, wraps both frames as one and pushes it; Push() wakes
 * the waiters, which then fetch with TryPop(). FrameOutlet holds its own mutex for the whole of a
 * delivery and takes the ring's inside it. So once Close() has returned, no more frames or ticks
 * get through that outlet.
 */
#include "media/ffmpeg/input/LiveInputRing.h"

#include <algorithm>

#include "media/ffmpeg/input/LiveInputExtAudio.h"

// At least 1, because with a capacity of 0 Push() would call pop_front() on an empty deque.
FrameRing::FrameRing(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void FrameRing::SetCapacity(size_t capacity)
{
    std::lock_guard lock(mutex_);
    capacity_ = std::max<size_t>(capacity, 1);
    while (frames_.size() > capacity_) {
        frames_.pop_front();
        ++overflows_;
    }
}

void FrameRing::Push(FFFramePtr frame)
{
    if (!frame)
        return;
    {
        std::lock_guard lock(mutex_);
        if (frames_.size() >= capacity_) {
            frames_.pop_front();
            ++overflows_;
        }
        frames_.push_back(std::move(frame));
        ++pushed_;
    }
    arrived_.notify_all();
}

bool FrameRing::TryPop(FFFramePtr& frame)
{
    std::lock_guard lock(mutex_);
    if (frames_.empty())
        return false;
    frame = std::move(frames_.front());
    frames_.pop_front();
    return true;
}

// The caller passes an epoch it read earlier. If Interrupt() has run since, the condition already
// holds and the call returns at once, so that wake-up is not lost. Nothing is returned: TryPop()
// tells whether a frame came.
void FrameRing::WaitUntil(SteadyClock::time_point until, uint64_t epoch)
{
    std::unique_lock lock(mutex_);
    arrived_.wait_until(lock, until, [&] { return !frames_.empty() || epoch_ != epoch; });
}

void FrameRing::Clear()
{
    std::lock_guard lock(mutex_);
    frames_.clear();
}

uint64_t FrameRing::Epoch() const
{
    std::lock_guard lock(mutex_);
    return epoch_;
}

void FrameRing::Interrupt()
{
    {
        std::lock_guard lock(mutex_);
        ++epoch_;
    }
    arrived_.notify_all();
}

size_t FrameRing::Size() const
{
    std::lock_guard lock(mutex_);
    return frames_.size();
}

uint64_t FrameRing::Pushed() const
{
    std::lock_guard lock(mutex_);
    return pushed_;
}

uint64_t FrameRing::Overflows() const
{
    std::lock_guard lock(mutex_);
    return overflows_;
}

FrameOutlet::FrameOutlet(std::shared_ptr<FrameRing> ring, std::shared_ptr<InputTimeline> timeline)
    : ring_(std::move(ring)), timeline_(std::move(timeline))
{
}

void FrameOutlet::SetExtAudio(std::shared_ptr<AudioTap> tap, std::vector<int> channels)
{
    std::lock_guard lock(mutex_);
    tap_ = std::move(tap);
    tapChannels_ = std::move(channels);
}

std::optional<int64_t> FrameOutlet::TakeTick(int64_t wanted, FrameRate rate)
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return std::nullopt;
    return timeline_->TakeRealTick(wanted, rate);
}

void FrameOutlet::Deliver(AvFramePtr video, AvFramePtr audio, int64_t ptsUs, FrameRate rate)
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    if (tap_ && audio)
        tap_->MixInto(audio.get(), tapChannels_);
    ring_->Push(FFFrame::Adopt(std::move(video), std::move(audio), ptsUs, rate.Value(), 0));
}

void FrameOutlet::Close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
}
