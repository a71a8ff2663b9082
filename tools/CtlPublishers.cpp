// The publishers as airlume-ctl sees them.
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include <ctime>
#include <limits>

#include "control/RuntimeFolder.h"
#include "diagnostics/FileReplace.h"
#include "diagnostics/SecretMask.h"
#include "tools/Ctl.h"

namespace {

// Finds the publishers' records and reads their health for the other commands, and makes text fit
// to show. RunningPublishers supplies the records, which ReadPublisherHealth and GoneHealth turn
// into health samples, the latter for publishers that no longer run. DisplayCaption masks stream
// secrets and then uses Printable to replace control characters with '?', byte for byte.
std::string Printable(const std::string& text)
{
    std::string out = text;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and every UTF-8
    // letter would turn into '?'.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

} // namespace

// False means the folder was refused, which is already reported on stderr; having no publishers is
// true with empty lists. Both lists are cleared first, so they hold no old records on either path.
bool RunningPublishers(std::vector<TPublisherRecord>& publishers, std::vector<TPublisherRecord>* gone)
{
    publishers.clear();
    if (gone)
        gone->clear();
    const std::string folder = RuntimeFolderPath();
    struct stat st {};
    // lstat does not follow links, so a dangling link is not taken for a missing folder but goes
    // on to CheckRuntimeFolder, as do errors other than ENOENT.
    if (lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
        return true;  // no publisher has run yet
    std::string error;
    if (!CheckRuntimeFolder(folder, error)) {
        std::fprintf(stderr, "airlume-ctl: runtime folder refused: %s\n", Printable(error).c_str());
        return false;
    }
    std::vector<TPublisherRecord> ended;
    for (TPublisherRecord& record : ListPublishers(folder, false, &ended))
        if (record.className == kPublisherClassName)
            publishers.push_back(std::move(record));
    if (gone)
        for (TPublisherRecord& record : ended)
            if (record.className == kPublisherClassName)
                gone->push_back(std::move(record));
    return true;
}

std::string DisplayCaption(const std::string& caption)
{
    const std::string prefix = kPublisherCaptionPrefix;
    // The prefix is set aside so that the masking sees the stream from its first character.
    if (caption.compare(0, prefix.size(), prefix) == 0)
        return Printable(prefix + MaskStreamSecrets(caption.substr(prefix.size())));
    return Printable(MaskStreamSecrets(caption));
}

bool ReadPublisherHealth(const TPublisherRecord& publisher, THealthSample& sample)
{
    const size_t slash = publisher.statusFile.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string path = publisher.statusFile.substr(0, slash + 1) + HealthFileName(publisher.instance);
    std::string text, error;
    THealthSample read;
    // The process id must match, or a file left by an earlier process with the same instance
    // number would pass for this one's. sample is written only on success, which GoneHealth relies
    // on.
    if (!ReadWholeFile(path, text, error) || !ParseHealthJson(text, read.health, error) ||
        read.health.pid != publisher.process.pid)
        return false;
    read.ageSeconds = std::max<double>(0, double(std::time(nullptr) - read.health.written));
    sample = read;
    return true;
}

THealthSample GoneHealth(const TPublisherRecord& publisher)
{
    THealthSample sample;
    if (!ReadPublisherHealth(publisher, sample)) {
        const std::string prefix = kPublisherCaptionPrefix;
        const bool captioned = publisher.caption.compare(0, prefix.size(), prefix) == 0;
        sample.health.pid = publisher.process.pid;
        sample.health.instance = publisher.instance;
        sample.health.destination = MaskStreamSecrets(captioned ? publisher.caption.substr(prefix.size()) : "");
        sample.ageSeconds = std::numeric_limits<double>::quiet_NaN();  // it never wrote one
    }
    // An orderly end stays as it was written; any other last state, such as kHealthRunning, would
    // claim a life the process no longer has.
    if (sample.health.state != kHealthEnded)
        sample.health.state = kHealthGone;
    return sample;
}
