/*
 * Makes a file that lacks its final name, hands out a path to write it through, and links it to
 * that name later. Create picks a free name and opens an unnamed file or a locked hidden one;
 * Publish walks the name series again, because the first pick reserves nothing. The descriptor fd_
 * ties this together: it holds the lock, backs the /proc path and is -1 when there is no file.
 * Create and Publish hold the mutex while they call the private helpers, so those must not lock it
 * again.
 */
#include "media/ffmpeg/output/RecordingFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

// More recordings than this starting in one second in one folder is a fault
// of the caller, not a reason to search further.
constexpr int kMaxNumber = 999;
constexpr const char* kHiddenEnd = ".partial";

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "a.mp4" gives ".", "/a.mp4" gives "/" and "/rec/a.mp4" gives "/rec".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProcPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as taken. So does a name whose lookup
    // fails for another reason than ENOENT.
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool IsHiddenRecording(const std::string& name)
{
    const std::string end = kHiddenEnd;
    // Asks for at least one character between the leading dot and the ending: ".a.partial"
    // matches, "..partial" does not.
    return name.size() > end.size() + 1 && name[0] == '.' &&
           name.compare(name.size() - end.size(), end.size(), end) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    // Inode numbers repeat across file systems, so the device has to match too.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string RandomTag()
{
    std::random_device random;
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    return tag;
}

} // namespace

std::string NumberedName(const std::string& path, int n)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot in a folder's name or at the start of the file's name is no extension: "/rec.d/a"
    // becomes "/rec.d/a_2" and "/rec/.a" becomes "/rec/.a_2".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string suffix = "_" + std::to_string(n);
    return hasExtension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

bool IsSpecialFile(const std::string& path)
{
    struct stat info {};
    // stat follows links, so a link to a device counts as one. A missing path gives false.
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

void RemoveAbandonedRecordings(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (!IsHiddenRecording(entry->d_name))
            continue;
        // O_NONBLOCK keeps a FIFO with a matching name from blocking the open, and O_NOFOLLOW
        // refuses a link.
        const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The lock is held by the process that writes the file for as long as
        // it lives: a file nobody holds has been abandoned.
        struct stat opened {}, named {};
        // The names are compared after the lock is taken: the entry may have been removed or
        // replaced since the open, and then the locked file is not the one unlinkat would remove.
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named))
            unlinkat(dirFd, entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

TRecordingFile::~TRecordingFile()
{
    Close();
}

int TRecordingFile::Create(const std::string& wanted, std::string& error, std::optional<EKind> kind)
{
    // Comes before the lock, because Close takes the same mutex and it is not recursive.
    Close();
    std::lock_guard lock(mutex_);
    wanted_ = wanted;
    published_ = false;
    path_.clear();
    for (int n = 1; n <= kMaxNumber && path_.empty(); ++n) {
        const std::string name = n == 1 ? wanted : NumberedName(wanted, n);
        if (!Exists(name))
            path_ = name;
    }
    if (path_.empty()) {
        error = "cannot create " + wanted + ": it and the names up to " + NumberedName(wanted, kMaxNumber) +
                " are all taken";
        return -EEXIST;
    }
    const std::string folder = FolderOf(wanted);
    // Runs whichever kind is made next, since hidden files of earlier recordings may lie in the
    // folder.
    RemoveAbandonedRecordings(folder);
    if (kind == EKind::Hidden)
        return CreateHidden(folder, BaseOf(wanted), error);
    const int ret = CreateUnnamed(folder, error);
    // Only 1, no unnamed files here, goes on to the hidden kind; a real error such as a full disk
    // ends the call.
    if (ret <= 0)
        return ret;
    if (kind == EKind::Unnamed) {
        error = "cannot create " + path_ + ": the file system has no unnamed files";
        return -EOPNOTSUPP;
    }
    return CreateHidden(folder, BaseOf(wanted), error);
}

// 0 when made, 1 when this file system cannot make unnamed files, else a negative errno.
int TRecordingFile::CreateUnnamed(const std::string& folder, std::string& error)
{
    // O_EXCL must stay out: together with O_TMPFILE it would forbid linking the file to a name
    // later.
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int code = errno;
        if (code == EOPNOTSUPP || code == EISDIR || code == EINVAL)
            return 1;
        error = "cannot create " + path_ + ": " + std::strerror(code);
        return -code;
    }
    // The file is given its name through /proc; without it, it never could be.
    if (access(ProcPath(fd).c_str(), W_OK) != 0) {
        close(fd);
        return 1;
    }
    fd_ = fd;
    kind_ = EKind::Unnamed;
    return 0;
}

int TRecordingFile::CreateHidden(const std::string& folder, const std::string& base, std::string& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The hidden file lies in the target's own folder, so that Publish can link or rename it
        // within one file system.
        const std::string name = folder + "/." + base + "." + RandomTag() + kHiddenEnd;
        // O_EXCL makes a clash of random tags fail with EEXIST instead of opening another
        // recording's file.
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            const int code = errno;
            error = "cannot create " + path_ + ": " + std::strerror(code);
            return -code;
        }
        // Between the open and the lock another recording's sweep may have
        // taken the file for abandoned and removed it: then try another.
        struct stat opened {}, named {};
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 &&
            lstat(name.c_str(), &named) == 0 && SameFile(opened, named)) {
            fd_ = fd;
            hidden_ = name;
            kind_ = EKind::Hidden;
            return 0;
        }
        close(fd);
    }
    error = "cannot create " + path_ + ": no free hidden name beside it";
    return -EEXIST;
}

std::string TRecordingFile::OpenPath() const
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return path_;
    // The descriptor's path outlives the hidden name, which goes at publishing.
    if (kind_ == EKind::Unnamed || access(ProcPath(fd_).c_str(), W_OK) == 0)
        return ProcPath(fd_);
    // Reached only for a hidden file without a usable /proc path, so the answer is the name it
    // bears at this moment.
    return published_ ? path_ : hidden_;
}

int TRecordingFile::LinkAs(const std::string& name)
{
    // The /proc entry is a symbolic link; AT_SYMLINK_FOLLOW links the file behind it rather than
    // the entry itself. An existing name gives EEXIST and is left alone.
    if (kind_ == EKind::Unnamed)
        return linkat(AT_FDCWD, ProcPath(fd_).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : -errno;
    if (link(hidden_.c_str(), name.c_str()) == 0) {
        // Both names lead to the same file by now, so removing the hidden one loses no data.
        unlink(hidden_.c_str());
        return 0;
    }
    const int code = errno;
    // EEXIST leaves here too, and Publish answers it with the next number.
    if (code != EPERM && code != EOPNOTSUPP && code != ENOSYS)
        return -code;
    // A file system without hard links (FAT): a rename that never replaces.
    return renameat2(AT_FDCWD, hidden_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : -errno;
}

int TRecordingFile::Publish(std::string& error)
{
    std::lock_guard lock(mutex_);
    if (published_)
        return 0;
    if (fd_ < 0) {
        error = "cannot name " + path_ + ": the file is closed";
        return -EBADF;
    }
    // The name found free at the start may have been taken since.
    for (int n = 1; n <= kMaxNumber; ++n) {
        const std::string name = n == 1 ? wanted_ : NumberedName(wanted_, n);
        const int ret = LinkAs(name);
        // Only a taken name moves on to the next number. Any other error returns with the
        // descriptor and hidden name untouched, which is what lets a later call try again.
        if (ret == -EEXIST)
            continue;
        if (ret < 0) {
            error = "cannot name " + name + ": " + std::strerror(-ret);
            return ret;
        }
        path_ = name;
        hidden_.clear();
        published_ = true;
        return 0;
    }
    error = "cannot name " + wanted_ + ": it and the names up to " + NumberedName(wanted_, kMaxNumber) +
            " are all taken";
    return -EEXIST;
}

bool TRecordingFile::Published() const
{
    std::lock_guard lock(mutex_);
    return published_;
}

std::string TRecordingFile::Path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

void TRecordingFile::Close()
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return;
    // An unnamed file needs no unlink, as the kernel frees it with its last descriptor. path_ and
    // published_ stay as they are, so Path() still answers after the close.
    if (!published_ && !hidden_.empty())
        unlink(hidden_.c_str());
    hidden_.clear();
    close(fd_);
    fd_ = -1;
}
