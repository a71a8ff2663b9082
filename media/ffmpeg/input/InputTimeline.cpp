/*
 * Hands out the ticks of a live input to real pictures and to no-signal pictures, so that the two
 * do not share one. Real pictures renew the arrival time; once the wait has run out since then,
 * the reader is given no-signal ticks at the asked rate. What was given is remembered in
 * microseconds rather than tick numbers, so it still compares after a rate change. The state is
 * shared under one mutex.
 */
#include "media/ffmpeg/input/InputTimeline.h"

#include <algorithm>
#include <chrono>

namespace {

InputTimeline::Clock SteadyClockFromNow()
{
    using std::chrono::steady_clock;
    return [origin = steady_clock::now()] {
        return std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - origin)
            .count();
    };
}

// The first tick of `rate` after the moment `us`, or 0 when nothing was given yet.
int64_t TickAfter(int64_t us, FrameRate rate)
{
    return us >= 0 ? FrameAtUs(us, rate) + 1 : 0;
}

} // namespace

InputTimeline::InputTimeline() : InputTimeline(SteadyClockFromNow()) {}

InputTimeline::InputTimeline(Clock clock) : clock_(std::move(clock))
{
    lastArrivalUs_ = clock_();
}

int64_t InputTimeline::NowUs() const
{
    return clock_();
}

void InputTimeline::SetNoSignal(bool enabled, int waitMs)
{
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
    waitUs_ = int64_t(waitMs) * 1000;
}

void InputTimeline::SetSinkSelected(bool selected)
{
    std::lock_guard lock(mutex_);
    selected_ = selected;
}

// During a no-signal run a new arrival time would end the run and impose the whole wait again.
void InputTimeline::RestartWait()
{
    std::lock_guard lock(mutex_);
    if (!InNoSignalLocked())
        lastArrivalUs_ = clock_();
}

int64_t InputTimeline::StartTick(FrameRate rate) const
{
    std::lock_guard lock(mutex_);
    return std::max(FrameAtUs(clock_(), rate), TickAfter(lastGivenUs_, rate));
}

int64_t InputTimeline::TakeRealTick(int64_t wanted, FrameRate rate)
{
    std::lock_guard lock(mutex_);
    // Only no-signal ticks push a real picture on. Testing against real ones too would move a
    // picture that asks twice.
    const int64_t tick = std::max(wanted, TickAfter(lastNoSignalUs_, rate));
    const int64_t us = FrameTimeUs(tick, rate);
    if (us > lastRealUs_) {
        // A picture not seen before: the feed is there.
        lastRealUs_ = us;
        lastArrivalUs_ = clock_();
    }
    lastGivenUs_ = std::max(lastGivenUs_, us);
    return tick;
}

uint64_t InputTimeline::NoSignalPictures() const
{
    std::lock_guard lock(mutex_);
    return noSignalPictures_;
}

std::optional<int64_t> InputTimeline::TakeNoSignalTick(FrameRate rate, int64_t& wakeUs)
{
    std::lock_guard lock(mutex_);
    if (!selected_ || !enabled_) {
        run_ = false;
        return std::nullopt;
    }
    const int64_t now = clock_();
    const int64_t lostAt = lastArrivalUs_ + waitUs_;
    if (now < lostAt) {
        run_ = false;
        wakeUs = std::min(wakeUs, lostAt);
        return std::nullopt;
    }
    if (!run_ || runArrivalUs_ != lastArrivalUs_ || !(rate == runRate_)) {
        // A new run starts where the feed was lost.
        run_ = true;
        runArrivalUs_ = lastArrivalUs_;
        runRate_ = rate;
        // At 25 frames a second, an arrival at 0 and a wait of 400 ms give tick 10, at 400000 us.
        nextTick_ = FrameAtUs(lostAt, rate);
    }
    // Never on a tick already given out, whatever happened since.
    nextTick_ = std::max(nextTick_, TickAfter(lastGivenUs_, rate));
    // A reader that was away does not get a burst to make up for it.
    nextTick_ = std::max(nextTick_, FrameAtUs(now, rate) - FrameAtUs(1000000, rate));
    const int64_t due = FrameTimeUs(nextTick_, rate);
    if (now < due) {
        wakeUs = std::min(wakeUs, due);
        return std::nullopt;
    }
    const int64_t tick = nextTick_++;
    lastNoSignalUs_ = FrameTimeUs(tick, rate);
    lastGivenUs_ = std::max(lastGivenUs_, lastNoSignalUs_);
    ++noSignalPictures_;
    return tick;
}

bool InputTimeline::InNoSignal() const
{
    std::lock_guard lock(mutex_);
    return InNoSignalLocked();
}

bool InputTimeline::InNoSignalLocked() const
{
    // Strict, so with both still at -1 there is no no-signal state.
    return lastNoSignalUs_ > lastRealUs_;
}
