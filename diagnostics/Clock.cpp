/*
 * Serves local date-time from the real-time clock and ticks from the steady clock, which a change
 * of the system time does not move.
 */
#include "diagnostics/Clock.h"

#include <chrono>
#include <thread>

namespace {

class TSystemClock final : public IClock {
public:
    TDateTime Now() override { return NowDateTime(); }

    uint32_t TickMs() override
    {
        using namespace std::chrono;
        // The cast keeps the low 32 bits, so the count wraps after about 49.7 days.
        return static_cast<uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

    void SleepMs(int ms) override
    {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

} // namespace

IClock& SystemClock()
{
    static TSystemClock clock;
    return clock;
}
