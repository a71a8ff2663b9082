#include "diagnostics/FileReplace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string ErrnoText(const std::string& what, int code)
{
    return what + ": " + std::strerror(code);
}

bool WriteAll(int fd, const std::string& content, int& code)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new hidden file beside the target, created exclusively under a name no
// one can guess (so nothing planted there is followed or shared); -1 when none
// can be made. It is readable and writable by its owner only.
int CreateTemporaryBeside(const std::string& path, std::string& temporary)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = folder + "." + name + ".XXXXXX.tmp";
    const int fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
    temporary = pattern;
    return fd;
}

} // namespace

bool PathExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

std::string NonRegularFileKind(unsigned mode)
{
    if (S_ISREG(mode))
        return "";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error)
{
    content.clear();
    // Non-blocking, so that opening a FIFO does not wait for a writer; what
    // is no regular file is refused before anything is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = ErrnoText("cannot open " + path, errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = ErrnoText("cannot read " + path, errno);
        close(fd);
        return false;
    }
    if (const std::string kind = NonRegularFileKind(info.st_mode); !kind.empty()) {
        error = path + " is " + kind + ", not a file";
        close(fd);
        return false;
    }
    content.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = ErrnoText("cannot read " + path, errno);
            close(fd);
            content.clear();
            return false;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool ReplaceFileContents(const std::string& path, const std::string& content, std::string& error)
{
    struct stat old {};
    const bool hadFile = stat(path.c_str(), &old) == 0;
    if (hadFile && S_ISDIR(old.st_mode)) {
        error = ErrnoText("cannot replace " + path, EISDIR);
        return false;
    }
    std::string temporary;
    const int fd = CreateTemporaryBeside(path, temporary);
    if (fd < 0) {
        error = ErrnoText("cannot create " + temporary, errno);
        return false;
    }
    int code = 0;
    bool ok = WriteAll(fd, content, code);
    if (ok && hadFile && fchmod(fd, old.st_mode & 07777) != 0) {
        code = errno;
        ok = false;
    }
    // Without an fsync the data is safe from a process that dies, which is the
    // failure that matters here; a power cut may still cost the last entries.
    if (close(fd) != 0 && ok) {
        code = errno;
        ok = false;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        code = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
        error = ErrnoText("cannot write " + path, code);
    }
    return ok;
}

TFileTurn::TFileTurn(const std::string& path)
{
    // A writer renames a new file over the path while it holds its turn, so the
    // lock we get may be on a file that is no longer there: try again then.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return;
        int rc;
        do {
            rc = flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        struct stat locked {}, current {};
        if (rc != 0 || fstat(fd, &locked) != 0) {
            close(fd);
            return;
        }
        if (stat(path.c_str(), &current) == 0 && current.st_dev == locked.st_dev &&
            current.st_ino == locked.st_ino) {
            fd_ = fd;
            return;
        }
        close(fd);
    }
}

TFileTurn::~TFileTurn()
{
    if (fd_ >= 0)
        close(fd_);
}
