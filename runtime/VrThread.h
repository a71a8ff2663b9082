// A worker thread that, while enabled, runs its handler cycle after cycle with no
// pause of its own. Disabling it lets no further cycle start; the cycle in
// progress runs to its end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TVrThread {
public:
    using Handler = std::function<void(TVrThread& sender)>;

    explicit TVrThread(std::string name);
    ~TVrThread();
    TVrThread(const TVrThread&) = delete;
    TVrThread& operator=(const TVrThread&) = delete;

    void SetOnExecute(Handler handler);
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_.load(); }
    const std::string& Name() const { return name_; }
    static const char* TypeName() { return "TVrThread"; }

    // True while a cycle runs; lets tests and the shutdown wait for the worker to rest.
    bool InCycle() const { return inCycle_.load(); }
    // Waits until no cycle runs or the time is up; true when idle.
    bool WaitIdle(int timeoutMs);

private:
    void Run();

    std::string name_;
    Handler handler_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> inCycle_{false};
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;  // a cycle has ended
    std::thread worker_;
};
