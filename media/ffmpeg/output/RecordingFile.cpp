#include "media/ffmpeg/output/RecordingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// More recordings than this starting in one second in one folder is a fault
// of the caller, not a reason to search further.
constexpr int kMaxNumber = 999;

} // namespace

std::string NumberedName(const std::string& path, int n)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string suffix = "_" + std::to_string(n);
    return hasExtension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

int CreateRecordingFile(const std::string& wanted, std::string& path, bool& created, std::string& error)
{
    created = false;
    path = wanted;
    struct stat info {};
    if (stat(wanted.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return 0;
    for (int n = 1; n <= kMaxNumber; ++n) {
        path = n == 1 ? wanted : NumberedName(wanted, n);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            created = true;
            return 0;
        }
        if (errno != EEXIST) {
            const int code = errno;
            error = "cannot create " + path + ": " + std::strerror(code);
            return -code;
        }
    }
    error = "cannot create " + wanted + ": it and the names up to " + NumberedName(wanted, kMaxNumber) +
            " are all taken";
    return -EEXIST;
}
