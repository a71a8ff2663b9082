// Time as the supervision rules see it. The program uses the system clock; tests
// swap in a clock they move by hand, so the restart ladder runs in milliseconds.
#pragma once

#include <atomic>
#include <cstdint>

#include "diagnostics/DateTime.h"

class IClock {
public:
    virtual ~IClock() = default;
    virtual TDateTime Now() = 0;           // local date-time, days since 1899-12-30
    virtual uint32_t TickMs() = 0;         // monotonic milliseconds, wraps like a 32-bit tick count
    virtual void SleepMs(int ms) = 0;      // the calling thread waits that long
};

// The system's clocks: local time of day and the steady clock.
IClock& SystemClock();

// The program's clock as every part holds it: the system's, or one that a test
// moves by hand, put in after the parts are made. Each call asks whichever is
// in use at that moment.
class TProgramClock final : public IClock {
public:
    void Use(IClock* clock) { target_ = clock ? clock : &SystemClock(); }
    IClock& InUse() const { return *target_.load(); }

    TDateTime Now() override { return InUse().Now(); }
    uint32_t TickMs() override { return InUse().TickMs(); }
    void SleepMs(int ms) override { InUse().SleepMs(ms); }

private:
    std::atomic<IClock*> target_{&SystemClock()};
};
