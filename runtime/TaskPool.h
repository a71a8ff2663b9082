// Fire-and-forget tasks. Tasks here sleep (the restart flag, the last safety
// net) or wait for the UI thread, so the pool grows a thread whenever none is
// free instead of queueing behind a sleeper; idle threads leave after a while.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class TTaskPool {
public:
    static TTaskPool& Instance();

    void Start(std::function<void()> task);
    // Waits until no task is queued or running; true when that happened in time.
    bool WaitIdle(int timeoutMs);

private:
    TTaskPool() = default;
    void Worker();

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    int threads_ = 0;
    int waiting_ = 0;
    int running_ = 0;
};
