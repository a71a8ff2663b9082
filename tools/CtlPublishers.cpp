// The publishers as airlume-ctl sees them.
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include <ctime>

#include "control/RuntimeFolder.h"
#include "diagnostics/FileReplace.h"
#include "media/SecretMask.h"
#include "tools/Ctl.h"

namespace {

std::string Printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

} // namespace

bool RunningPublishers(std::vector<TPublisherRecord>& publishers)
{
    publishers.clear();
    const std::string folder = RuntimeFolderPath();
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
        return true;  // no publisher has run yet
    std::string error;
    if (!CheckRuntimeFolder(folder, error)) {
        std::fprintf(stderr, "airlume-ctl: runtime folder refused: %s\n", Printable(error).c_str());
        return false;
    }
    for (TPublisherRecord& record : ListPublishers(folder, false))
        if (record.className == kPublisherClassName)
            publishers.push_back(std::move(record));
    return true;
}

std::string DisplayCaption(const std::string& caption)
{
    const std::string prefix = kPublisherCaptionPrefix;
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
    if (!ReadWholeFile(path, text, error) || !ParseHealthJson(text, sample.health, error))
        return false;
    sample.ageSeconds = std::max<double>(0, double(std::time(nullptr) - sample.health.written));
    return true;
}
