// A clock the test moves: waits advance it at once, so supervision rules that
// count seconds run in microseconds.
#pragma once

#include <atomic>
#include <thread>

#include "diagnostics/Clock.h"

class TFakeClock final : public IClock {
public:
    explicit TFakeClock(TDateTime start = 46000.5) : now_(start) {}

    TDateTime Now() override { return now_.load(); }
    uint32_t TickMs() override { return tick_.load(); }
    void SleepMs(int ms) override
    {
        if (ms > 0)
            AdvanceMs(ms);
        std::this_thread::yield();
    }

    void AdvanceMs(int ms)
    {
        tick_ += static_cast<uint32_t>(ms);
        double expected = now_.load();
        while (!now_.compare_exchange_weak(expected, expected + ms / 86400000.0)) {
        }
    }
    void AdvanceSeconds(double s) { AdvanceMs(static_cast<int>(s * 1000)); }
    void Set(TDateTime value) { now_ = value; }

private:
    std::atomic<TDateTime> now_;
    std::atomic<uint32_t> tick_{100000};
};
