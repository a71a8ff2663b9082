/*
 * Runs queued tasks on detached threads. Start queues a task and adds a thread when too few wait.
 * Worker takes tasks in order and leaves after 30 idle seconds. One mutex guards the queue and the
 * counts.
 */
#include "runtime/TaskPool.h"

#include <chrono>
#include <pthread.h>
#include <thread>

namespace {

constexpr int kMaxThreads = 64;
constexpr auto kIdleLifetime = std::chrono::seconds(30);

} // namespace

TTaskPool& TTaskPool::Instance()
{
    // Never destroyed: detached workers may still wait on it while the process ends.
    static TTaskPool* pool = new TTaskPool;
    return *pool;
}

void TTaskPool::Start(std::function<void()> task)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // A notified worker counts as waiting until it wakes, so the whole queue is compared: one
    // waiter and two queued tasks give 1 < 2, and a thread is added.
    if (waiting_ < static_cast<int>(queue_.size()) && threads_ < kMaxThreads) {
        ++threads_;
        std::thread([this] { Worker(); }).detach();
    }
    work_.notify_one();
}

bool TTaskPool::WaitIdle(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return queue_.empty() && running_ == 0; });
}

void TTaskPool::Worker()
{
    pthread_setname_np(pthread_self(), "airlume-task");
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_;
        bool got = work_.wait_for(lock, kIdleLifetime, [this] { return !queue_.empty(); });
        --waiting_;
        if (!got) {
            --threads_;
            return;
        }
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // Nobody waits for a fire-and-forget task: its errors end with it.
        }
        // Frees the captures unlocked, so their destructors may call Start, and before running_
        // drops, so WaitIdle covers them.
        task = nullptr;
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0)
            idle_.notify_all();
    }
}
