// The life of one capture thread of the live input: start, a stop request that
// every blocking wait and FFmpeg call notices, and a bounded wait for the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/ffmpeg/common/LogOnce.h"

using SteadyClock = std::chrono::steady_clock;

class CaptureThread : public std::enable_shared_from_this<CaptureThread> {
public:
    explicit CaptureThread(std::string name);
    virtual ~CaptureThread();
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    void Start();
    // Asks the thread to end and waits up to `limit`. A thread caught in a call
    // that nothing interrupts (a name look-up) is left to end on its own; it
    // owns what it uses, so it can outlive its owner safely.
    void Stop(std::chrono::milliseconds limit);

    const std::string& Name() const { return name_; }

protected:
    virtual void Run() = 0;

    bool Stopping() const { return stop_.load(std::memory_order_relaxed); }
    // Sleeps until `until`; false when a stop request cut it short.
    bool SleepUntil(SteadyClock::time_point until);
    // Logs `line` unless it is the line logged last, so a source that keeps
    // failing the same way writes one line, not one a second.
    void LogOnce(const std::string& line) { lastLine_.Log(line); }
    void ForgetLastLog() { lastLine_.Forget(); }

private:
    std::string name_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::thread thread_;
    TLastLineFilter lastLine_;
};

// Holds a source that is read faster than real time (a file, a generator) to
// the pace of its own timestamps.
class Pacer {
public:
    void Reset() { anchored_ = false; }
    // The wall-clock moment at which a picture of source time sourceUs is due.
    SteadyClock::time_point Due(int64_t sourceUs);

private:
    bool anchored_ = false;
    int64_t anchorSourceUs_ = 0;
    SteadyClock::time_point anchorWall_{};
};
