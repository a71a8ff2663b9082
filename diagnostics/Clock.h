// Time as the supervision rules see it. The program uses the system clock; tests
// swap in a clock they move by hand, so the restart ladder runs in milliseconds.
#pragma once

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
