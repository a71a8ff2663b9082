// What the other runtime parts need of the program thread: a pause between two
// cycles while a file is cut on the UI thread (the writer recovery), and its
// counts of the input (the status thread).
#pragma once

class IPumpHold {
public:
    virtual ~IPumpHold() = default;
    // Holds the program thread between two cycles, so the frames of a cut wait
    // in the input's ring instead of being dropped. Waits at most 200 ms for
    // a cycle to end; returns at once when the thread is off.
    virtual void HoldBetweenCycles() = 0;
    virtual void ReleaseHold() = 0;
};

class IPumpCounters {
public:
    virtual ~IPumpCounters() = default;
    virtual int CounterNoSignal() const = 0;   // consecutive frames flagged no-signal
    virtual int NilFramesCounter() const = 0;  // cycles failed without a frame since start-up
    // The next cycle selects the sink again (and zeroes the no-signal count).
    virtual void RequestSinkSelection() = 0;
};
