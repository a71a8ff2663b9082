// What this process costs the machine, read from the kernel.
#pragma once

#include <cstdint>

struct TProcessUsage {
    double cpuSeconds = 0;      // user and system time of all threads
    int64_t residentBytes = 0;  // 0 when it could not be read
};

TProcessUsage CurrentProcessUsage();
