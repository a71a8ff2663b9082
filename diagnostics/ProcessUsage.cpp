/*
 * Takes a snapshot of the process's CPU time and resident memory; a reading that fails leaves its
 * field at zero.
 */
#include "diagnostics/ProcessUsage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

TProcessUsage CurrentProcessUsage()
{
    TProcessUsage usage;
    struct rusage ru {};
    if (getrusage(RUSAGE_SELF, &ru) == 0)
        usage.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // The second field of statm is the resident set in pages.
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    // Both fields must parse; the first is read only to reach the second.
    if (statm >> size >> resident)
        usage.residentBytes = resident * sysconf(_SC_PAGESIZE);
    return usage;
}
