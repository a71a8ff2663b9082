// A recording's file on disk. It takes its name only once it holds something
// playable (Publish), so a recording killed or cut before that leaves nothing
// behind: until then it is an unnamed file that the kernel frees with the
// process, or, where the file system has no unnamed files, a hidden one
// (".<name>.<random>.partial") that this process keeps locked and that the
// next recording made in that folder removes once no process holds it
// (RemoveAbandonedRecordings, media/MediaSdk.h). The name is taken exclusively: when it is taken the next free one
// is used, "<name>_2<ext>", "<name>_3<ext>"..., and an existing file is never
// replaced or truncated.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "media/MediaSdk.h"

class TRecordingFile {
public:
    enum class EKind { Unnamed, Hidden };

    TRecordingFile() = default;
    ~TRecordingFile();  // Close()
    TRecordingFile(const TRecordingFile&) = delete;
    TRecordingFile& operator=(const TRecordingFile&) = delete;

    // Makes the file that is to become `wanted` in the folder of `wanted`:
    // unnamed where the file system allows, else hidden (`kind` forces one, for
    // tests). Returns 0, or a negative errno with `error` naming the path and
    // the reason.
    int Create(const std::string& wanted, std::string& error, std::optional<EKind> kind = std::nullopt);
    EKind Kind() const { return kind_; }
    // A path that opens this very file for writing and reading back (a muxer's
    // second pass), whether it has its name yet or not.
    std::string OpenPath() const;

    // Gives the file its name: the one asked for, or the first free numbered
    // one. 0, or a negative errno with the reason; then it may be tried again.
    int Publish(std::string& error);
    bool Published() const;
    // The name the file has once published; before, the name it is to get
    // (the first free one when it was made).
    std::string Path() const;

    // Closes the file; one never published goes with it.
    void Close();

private:
    int CreateUnnamed(const std::string& folder, std::string& error);
    int CreateHidden(const std::string& folder, const std::string& base, std::string& error);
    int LinkAs(const std::string& name);

    int fd_ = -1;
    EKind kind_ = EKind::Unnamed;
    std::string wanted_;
    std::string hidden_;  // the hidden file's path until it is published
    mutable std::mutex mutex_;  // Path() is read by other threads while the writer publishes
    std::string path_;
    bool published_ = false;
};

// A device or FIFO named outright (/dev/null): written to as it is, no
// recording to name or remove.
bool IsSpecialFile(const std::string& path);

// The n-th name of the series (n >= 2): "/rec/a.mp4", 2 -> "/rec/a_2.mp4".
std::string NumberedName(const std::string& path, int n);
