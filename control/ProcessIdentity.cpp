/*
 * Identifies processes through /proc by id, real user and start time, and holds on to one through
 * a Linux pidfd. TProcessHandle must be opened with an identity read earlier; its waiting and
 * killing then go through the descriptor instead of the bare id.
 */
#include "control/ProcessIdentity.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks and
// parentheses, so the fields are counted from the last ")".
bool ParseStat(const std::string& stat, char& state, uint64_t& startTime)
{
    // For "42 (a) b) S 1 ..." the last ")" is the one before S, so a name holding ")" does not
    // shift the fields.
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(close + 1));
    fields >> state;
    std::string skipped;
    // The state was field 3; skipping the 18 fields 4 to 21 leaves the stream at field 22, the
    // start time.
    for (int field = 4; field < 22 && fields; ++field)  // ppid (4) .. itrealvalue (21)
        fields >> skipped;
    return static_cast<bool>(fields >> startTime);
}

bool ParseRealUid(const std::string& status, uid_t& uid)
{
    // The leading line end ties the match to the start of a line; the first number after it is the
    // real uid.
    auto at = status.find("\nUid:");
    if (at == std::string::npos)
        return false;
    std::istringstream line(status.substr(at + 5));
    unsigned long value = 0;
    if (!(line >> value))
        return false;
    uid = static_cast<uid_t>(value);
    return true;
}

} // namespace

bool ReadProcessIdentity(pid_t pid, TProcessIdentity& identity)
{
    if (pid <= 0)
        return false;
    const std::string base = "/proc/" + std::to_string(pid);
    char state = 0;
    TProcessIdentity read;
    read.pid = pid;
    // A vanished process reads as empty text, which has no ")" and fails here. The caller's
    // identity is written only once everything has been read.
    if (!ParseStat(ReadWhole(base + "/stat"), state, read.startTime) || state == 'Z' || state == 'X')
        return false;
    if (!ParseRealUid(ReadWhole(base + "/status"), read.uid))
        return false;
    identity = read;
    return true;
}

TProcessIdentity OwnProcessIdentity()
{
    TProcessIdentity own;
    // Without a readable /proc entry the pid and uid are still filled in, and the start time stays
    // 0.
    if (!ReadProcessIdentity(getpid(), own)) {
        own.pid = getpid();
        own.uid = getuid();
    }
    return own;
}

bool IsSameProcessAlive(const TProcessIdentity& expected)
{
    TProcessIdentity now;
    return ReadProcessIdentity(expected.pid, now) && now.uid == expected.uid && now.startTime == expected.startTime;
}

TProcessHandle::~TProcessHandle()
{
    if (fd_ >= 0)
        close(fd_);
}

bool TProcessHandle::Open(const TProcessIdentity& expected)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, expected.pid, 0));
    if (fd < 0)
        return false;
    // Checked after the handle exists: from here on the id cannot pass to another process.
    if (!IsSameProcessAlive(expected)) {
        close(fd);
        errno = ESRCH;
        return false;
    }
    // An earlier handle is given up only now, so a failed Open leaves it in place.
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
    identity_ = expected;
    return true;
}

bool TProcessHandle::WaitGone(int ms) const
{
    if (fd_ < 0)
        return true;
    // A pidfd becomes readable when its process ends; with ms 0 this only looks, without waiting.
    pollfd p{fd_, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    // A zombie whose parent has not collected it yet has ended too.
    return n > 0 || !IsSameProcessAlive(identity_);
}

bool TProcessHandle::Kill() const
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    return syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) == 0;
}
