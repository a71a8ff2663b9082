#include "media/RecordingDestination.h"

#include <dirent.h>

#include <cctype>

#include "diagnostics/Utilitario.h"

namespace {

// The container a configuration names with format='...' (the last such pair),
// upper case; empty when it names none. video::format and the like are other
// options.
std::string NamedContainer(const std::string& upperConfig)
{
    static const std::string kName = "FORMAT='";
    std::string container;
    for (size_t at = upperConfig.find(kName); at != std::string::npos; at = upperConfig.find(kName, at + 1)) {
        if (at > 0 && !std::isspace(static_cast<unsigned char>(upperConfig[at - 1])))
            continue;
        const size_t value = at + kName.size();
        const size_t close = upperConfig.find('\'', value);
        if (close != std::string::npos)
            container = upperConfig.substr(value, close - value);
    }
    return container;
}

// The extension of a named container among the three a recording promises;
// empty for any other, which keeps the detect texts' choice: a controlling
// program looks for .mp4, .mov and .avi files only.
std::string ExtensionOfContainer(const std::string& container)
{
    for (const char* name : {"MP4", "MOV", "AVI"})
        if (container == name)
            return "." + LowerAscii(container);
    return {};
}

// A recording's day folder: yyyy_mm_dd.
bool IsDayFolderName(const std::string& name)
{
    if (name.size() != 10 || name[4] != '_' || name[7] != '_')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

} // namespace

std::string RecordingExtension(const std::string& config, const std::vector<const std::string*>& mp4Detects,
                               const std::string& movDetect)
{
    const std::string upper = UpperAscii(config);
    // A file must be named after what it holds: a container named outright
    // overrules the detect texts, which only guess from the codec.
    if (std::string named = ExtensionOfContainer(NamedContainer(upper)); !named.empty())
        return named;
    auto contains = [&](const std::string& detect) {
        return !detect.empty() && upper.find(UpperAscii(detect)) != std::string::npos;
    };
    std::string extension = ".avi";
    for (const std::string* detect : mp4Detects) {
        if (contains(*detect)) {
            extension = ".mp4";
            break;
        }
    }
    if (contains(movDetect))
        extension = ".mov";
    return extension;
}

std::string WithTrailingSlash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

std::string RecordingDayFolder(const std::string& folder, TDateTime now)
{
    return WithTrailingSlash(folder) + FormatDateTime("yyyy_mm_dd", now);
}

void RemoveAbandonedRecordingsBelow(const std::string& destination)
{
    DIR* dir = opendir(destination.c_str());
    if (!dir)
        return;
    std::vector<std::string> days;
    while (dirent* entry = readdir(dir))
        if (IsDayFolderName(entry->d_name))
            days.push_back(WithTrailingSlash(destination) + entry->d_name);
    closedir(dir);
    for (const std::string& day : days)
        RemoveAbandonedRecordings(day);
}

std::string OpenedDestination(const IMFWriterPtr& writer, const std::string& asked)
{
    std::string opened;
    try {
        if (Query<IMNamedValues>(writer)->GetAttribute("writer.destination", opened) != M_OK)
            opened.clear();
    } catch (const EMediaError&) {
    }
    return opened.empty() ? asked : opened;
}
