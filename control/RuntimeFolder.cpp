/*
 * Names the per-user folder, creates it on demand and refuses one that another user owns or could
 * write to, by the same check whether the folder is new or was there before.
 */
#include "control/RuntimeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

std::string RuntimeFolderPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/airlume";
    return "/tmp/airlume-" + std::to_string(geteuid());
}

bool CheckRuntimeFolder(const std::string& path, std::string& error)
{
    struct stat st {};
    // lstat: a symbolic link planted in a shared /tmp must not lead elsewhere.
    if (lstat(path.c_str(), &st) != 0) {
        error = "\"" + path + "\": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "\"" + path + "\" is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = "\"" + path + "\" belongs to user " + std::to_string(st.st_uid);
        return false;
    }
    // Write permission alone matters here: mode 0755 passes, 0775 does not.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        error = "\"" + path + "\" may be written by other users";
        return false;
    }
    return true;
}

bool PrepareRuntimeFolder(const std::string& path, std::string& error)
{
    // A name already taken is no failure yet: it may be a file, a link or another user's folder,
    // which the check below tells apart.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    return CheckRuntimeFolder(path, error);
}
