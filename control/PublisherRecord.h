// The record a publisher keeps beside its control socket in the runtime folder:
// what a controller needs to find it (class, caption, process, instance, handle)
// and where its status file lies. One "key=value" line each, LF line ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control/ProcessIdentity.h"

struct TPublisherRecord {
    std::string className;       // "TfrmAirlume"
    std::string caption;         // the main window's caption
    TProcessIdentity process;
    int instance = 0;
    uint64_t handle = 0;         // the window handle that messages compare with
    std::string statusFile;      // full path of Publisher<N>.dat

    std::string recordPath;      // filled by ListPublishers
    std::string socketPath;
};

constexpr const char* kPublisherClassName = "TfrmAirlume";
constexpr const char* kPublisherCaptionPrefix = "AmbreloTech Airlume - Stream: ";

// The main window's caption for a stream: how controllers tell publishers apart.
inline std::string PublisherCaption(const std::string& stream)
{
    return kPublisherCaptionPrefix + stream;
}

std::string RecordPathFor(const std::string& folder, pid_t pid);
std::string SocketPathFor(const std::string& folder, pid_t pid);

std::string FormatPublisherRecord(const TPublisherRecord& record);
// false when a required key (class, pid, start) is missing or not a number.
bool ParsePublisherRecord(const std::string& text, TPublisherRecord& record);

// Writes the record under its final name in one step (a reader never sees half of it).
bool WritePublisherRecord(const std::string& path, const TPublisherRecord& record, std::string& error);

// The publishers of the folder whose process still runs, oldest first. With
// removeStale, the files of publishers that are gone are deleted; without it,
// `gone` (when given) receives the records whose process is no longer there
// (pid, owner and start time checked): publishers killed or crashed, whose
// records stay until the next publisher starts.
std::vector<TPublisherRecord> ListPublishers(const std::string& folder, bool removeStale,
                                             std::vector<TPublisherRecord>* gone = nullptr);

// Deletes a publisher's record and socket.
void RemovePublisherFiles(const TPublisherRecord& record);
