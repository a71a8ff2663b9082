/*
 * Repeats a handler on one worker thread while enabled. The first SetEnabled(true) starts the
 * thread; later calls pause or wake it. The destructor raises quit_, which ends the loop after the
 * current cycle.
 */
#include "runtime/VrThread.h"

#include <chrono>
#include <pthread.h>
#include <sched.h>

TVrThread::TVrThread(std::string name) : name_(std::move(name)) {}

TVrThread::~TVrThread()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        enabled_ = false;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
}

void TVrThread::SetOnExecute(Handler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void TVrThread::SetEnabled(bool enabled)
{
    {
        std::lock_guard lock(mutex_);
        enabled_ = enabled;
        if (enabled && !worker_.joinable())
            worker_ = std::thread([this] { Run(); });
    }
    wake_.notify_all();
}

bool TVrThread::WaitIdle(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !inCycle_; });
}

void TVrThread::Run()
{
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    for (;;) {
        Handler handler;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || enabled_; });
            if (quit_)
                return;
            // Copied so that the handler runs unlocked and may itself call SetEnabled; a newly set
            // one counts from the next cycle.
            handler = handler_;
            // Set under the same lock that checked enabled_: after SetEnabled(false), a true
            // WaitIdle means no cycle starts until the next enable.
            inCycle_ = true;
        }
        if (handler)
            handler(*this);
        {
            std::lock_guard lock(mutex_);
            inCycle_ = false;
        }
        idle_.notify_all();
    }
}
