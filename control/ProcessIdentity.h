// Another process, known by more than its id: process ids are reused, so a
// process is the same one only when its owner and its start time match too.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct TProcessIdentity {
    pid_t pid = 0;
    uid_t uid = 0;               // real user id
    uint64_t startTime = 0;      // clock ticks after boot (/proc/<pid>/stat, field 22)
};

// The identity of a live process; false when there is none (a zombie counts as gone).
bool ReadProcessIdentity(pid_t pid, TProcessIdentity& identity);

// The identity of the calling process.
TProcessIdentity OwnProcessIdentity();

// Whether the process still runs as the same process (same owner, same start).
bool IsSameProcessAlive(const TProcessIdentity& expected);

// A handle on one process that cannot slip to a later process of the same id.
class TProcessHandle {
public:
    TProcessHandle() = default;
    ~TProcessHandle();
    TProcessHandle(const TProcessHandle&) = delete;
    TProcessHandle& operator=(const TProcessHandle&) = delete;

    // Opens the process when it is still `expected`; false (errno set) when not.
    bool Open(const TProcessIdentity& expected);
    // Waits up to ms for the process to end; true when it has ended.
    bool WaitGone(int ms) const;
    // SIGKILL through the handle; false (errno set) when it could not be sent.
    bool Kill() const;

private:
    int fd_ = -1;
    TProcessIdentity identity_;
};
