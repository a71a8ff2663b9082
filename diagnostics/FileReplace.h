// Whole-file reads and replacements for the small text files that several
// threads and processes share (logs, settings): a reader sees the old or the
// new content, never a half-written file.
#pragma once

#include <string>

// true when something (a file, a folder, a link's target) exists at the path.
bool PathExists(const std::string& path);

// Reads the whole file. On failure returns false with the reason in error. A
// path that names no regular file (a FIFO, a socket, a device, a folder) is
// refused without waiting on it: a FIFO nobody writes to would hold the
// reader for ever.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& error);

// What a file of that mode is, for a line that refuses it ("a FIFO", "a
// folder"...); empty for a regular file.
std::string NonRegularFileKind(unsigned mode);

// Writes the content to a new file in the same folder, created exclusively
// under an unguessable name, and renames it over the path; the old file keeps
// its permission bits, a new one is for its owner only (0600). On failure the
// old file is untouched and error tells why.
bool ReplaceFileContents(const std::string& path, const std::string& content, std::string& error);

// An exclusive turn on one file among the processes that use this class (an
// advisory lock). It survives the file being replaced by ReplaceFileContents:
// the lock is taken on the file that is at the path once the turn begins. A
// missing file is created empty. When no lock can be had (folder missing or
// read-only) Held() is false and the caller goes on without one.
class TFileTurn {
public:
    explicit TFileTurn(const std::string& path);
    ~TFileTurn();
    TFileTurn(const TFileTurn&) = delete;
    TFileTurn& operator=(const TFileTurn&) = delete;

    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
