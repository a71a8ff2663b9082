// The live input's one timeline. Every frame the input gives out sits on a
// tick of the asked rate, and each tick goes to one picture at most: a real
// one from the capture thread or a no-signal one made by the reader. Both
// threads ask here, under one lock, so neither shows a tick the other took.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "media/ffmpeg/common/FormatGeometry.h"

class InputTimeline {
public:
    // Microseconds on the input's clock; it must never run backwards.
    using Clock = std::function<int64_t()>;

    // Without a clock: the steady clock, counted from this moment.
    InputTimeline();
    explicit InputTimeline(Clock clock);

    int64_t NowUs() const;

    // ---- The input's owner (selection and properties)
    // Off: the reader makes no no-signal pictures. waitMs: how long after the
    // last real picture the feed counts as lost.
    void SetNoSignal(bool enabled, int waitMs);
    void SetSinkSelected(bool selected);
    // The wait before no-signal pictures begins again from now (a sink was
    // closed or selected). While no-signal pictures run it does nothing: the
    // program selects the sink again after every fifty of them, and their
    // pace must go on through that.
    void RestartWait();

    // ---- The capture thread
    // Where a new stretch of real pictures (a new anchor of a source's
    // timestamps) starts: now, or after every tick already given out.
    int64_t StartTick(FrameRate rate) const;
    // A real picture wants tick `wanted`: the tick it gets is that one, or the
    // first after the no-signal pictures that took it. Asking again for the
    // same picture gives the same tick unless no-signal pictures came between.
    int64_t TakeRealTick(int64_t wanted, FrameRate rate);
    // Grows with every no-signal picture; a capture thread that sees it move
    // starts its next stretch at now rather than on the source's old timeline.
    uint64_t NoSignalPictures() const;

    // ---- The reader, when no real picture waits
    // The tick a no-signal picture is due on now, or none; `wakeUs` (on the
    // input's clock) comes down to when to ask again.
    std::optional<int64_t> TakeNoSignalTick(FrameRate rate, int64_t& wakeUs);

    // Whether the last picture given out was a no-signal one.
    bool InNoSignal() const;

private:
    bool InNoSignalLocked() const;

    const Clock clock_;
    mutable std::mutex mutex_;
    bool enabled_ = false;
    int64_t waitUs_ = 0;
    bool selected_ = false;

    // Times of the ticks given out (their rate may have changed since).
    int64_t lastGivenUs_ = -1;     // of any picture
    int64_t lastRealUs_ = -1;      // of a real picture
    int64_t lastNoSignalUs_ = -1;  // of a no-signal picture
    // When a new real picture last came, or the wait began again.
    int64_t lastArrivalUs_ = 0;

    // The no-signal run in progress.
    bool run_ = false;
    int64_t runArrivalUs_ = 0;  // the arrival whose wait ran out
    FrameRate runRate_;
    int64_t nextTick_ = 0;
    uint64_t noSignalPictures_ = 0;
};
