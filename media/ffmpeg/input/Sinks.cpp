/*
 * Builds the lists of video sources and audio inputs that can be opened, from built-in entries,
 * devices found through FFmpeg and a text file of name=value lines. ReadSinksFile() checks and
 * loads the file, and ParseSinksText() splits it into sections and passes each value to
 * ParseSinkValue(), which decides between URL, device, built-in pattern and file path. ListSinks()
 * and ListAudioInputs() then put the file's entries after the built-in and detected ones, which
 * win when names clash. A bad line is logged and skipped, so one mistake does not cost the rest of
 * the file.
 */
#include "media/ffmpeg/input/Sinks.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "diagnostics/FileReplace.h"
#include "media/MediaSdk.h"
#include "media/TextCase.h"
#include "media/ffmpeg/common/TlsPeer.h"

namespace {

// Lines longer than this are not a hand-written sinks entry.
constexpr size_t kMaxLineLength = 4096;
constexpr size_t kMaxNameLength = 200;
// A sinks file is a handful of lines; anything bigger is not one.
constexpr std::streamoff kMaxFileSize = 1 << 20;

// The input devices a sinks value may name as "<format>:<device>".
const std::set<std::string>& DeviceFormats()
{
    // Compared with a prefix already in lower case, so the names here must be in lower case. Both
    // v4l2 spellings are accepted, and ParseSinkValue() stores the short one.
    static const std::set<std::string> formats{"v4l2", "video4linux2", "alsa", "pulse",
                                               "x11grab", "lavfi"};
    return formats;
}

std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    // The cast matters: isspace() is undefined for negative values, which a plain char can hold
    // for bytes above 0x7f.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// Bytes from 0x80 up pass, so UTF-8 names are allowed. A tab inside a name or value counts as a
// control character.
bool HasControlCharacters(const std::string& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string ExecutableName()
{
    char path[4096];
    // readlink() writes no terminator, so one byte is kept free for the one added below.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "airlume";
    path[length] = '\0';
    std::string full(path);
    size_t slash = full.rfind('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

std::string ConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path counts. A relative one would make the folder depend on where the
    // program was started.
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config";
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir)
        return std::string(user->pw_dir) + "/.config";
    return "/tmp";
}

// For "/etc/sinks.ini" this gives "/etc", for "/sinks.ini" it gives "/", and for a bare file name
// ".".
std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsSchemeText(const std::string& text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// Expects the scheme in lower case. One that is neither file nor listed as live, such as http, can
// carry either a recording or a live feed, so the choice is left to the duration.
SinkTiming TimingOfScheme(const std::string& scheme)
{
    static const std::set<std::string> live{"udp", "rtp", "srt", "rtmp", "rtmps", "rtmpt",
                                            "rtmpe", "rtmpte", "rtmpts", "rtsp", "tcp",
                                            "tls", "unix"};
    if (scheme == "file")
        return SinkTiming::File;
    if (live.count(scheme))
        return SinkTiming::Live;
    return SinkTiming::ByDuration;
}

bool TakesTlsOptions(const std::string& url)
{
    return TlsLayerOf(url) != ETlsLayer::None || MayLeadToTls(url);
}

// The options after a TLS URL: name='value' pairs (quotes optional) of the
// tls layer, such as ca_file='/etc/airlume/feed-ca.pem' or tls_verify='0'.
bool ParseTlsOptions(const std::string& text, SinkEntry& entry, std::string& error)
{
    size_t pos = 0;
    for (;;) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        if (pos == text.size())
            return true;
        size_t end = pos;
        while (end < text.size() && text[end] != '=' && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        // The '=' must follow the name directly: "tls_verify ='0'" stops at the blank and is
        // refused here.
        if (end == pos || end == text.size() || text[end] != '=') {
            error = "'" + text.substr(pos, end - pos) + "' after the URL is not a name='value' pair";
            return false;
        }
        const std::string name = AsciiLower(text.substr(pos, end - pos));
        std::string value;
        pos = end + 1;
        if (pos < text.size() && (text[pos] == '\'' || text[pos] == '"')) {
            // Only the same kind of quote closes the value, so the other kind and blanks may stand
            // inside it. In ca_file='/a b/c.pem' the value is "/a b/c.pem".
            const size_t close = text.find(text[pos], pos + 1);
            if (close == std::string::npos) {
                error = "the quote of " + name + " is not closed";
                return false;
            }
            value = text.substr(pos + 1, close - pos - 1);
            pos = close + 1;
        } else {
            end = pos;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
                ++end;
            value = text.substr(pos, end - pos);
            pos = end;
        }
        // The name is checked before the value, so a misspelt option is reported instead of being
        // passed on and ignored.
        if (!IsTlsOption(name)) {
            error = "'" + name + "' after the URL is no option of a TLS connection (ca_file, tls_verify)";
            return false;
        }
        if (!CheckTlsOption(name, value, error))
            return false;
        entry.options.emplace_back(name, value);
    }
}

bool ParseUrlValue(const std::string& whole, SinkEntry& entry, std::string& error)
{
    // A URL holds no blank: what follows one after a TLS URL are its options.
    std::string value = whole;
    const size_t blank = whole.find_first_of(" \t");
    // For a URL that takes no TLS options the text stays whole, blank included.
    if (blank != std::string::npos && TakesTlsOptions(whole)) {
        value = whole.substr(0, blank);
        if (!ParseTlsOptions(whole.substr(blank), entry, error))
            return false;
    }
    // Must come after the options are parsed, as tls_verify='0' among them is what lets such a URL
    // through.
    if (TlsLayerOf(value) == ETlsLayer::Unchecked && !TlsCheckTurnedOff(entry.options)) {
        error = "rtmpts:// cannot check the server's certificate; use rtmps://, or accept an unchecked server "
                "with tls_verify='0' after the URL";
        return false;
    }
    // Relies on the caller having found "://" in the value. The scheme is put in lower case for
    // the timing look-up, while the URL keeps its own spelling.
    std::string scheme = AsciiLower(value.substr(0, value.find("://")));
    if (!IsSchemeText(scheme)) {
        error = "'" + scheme + "' is not a URL scheme";
        return false;
    }
    if (!avio_find_protocol_name(value.c_str())) {
        error = "FFmpeg has no protocol '" + scheme + "'";
        return false;
    }
    if (value.size() <= scheme.size() + 3) {
        error = "the URL names no address";
        return false;
    }
    entry.url = value;
    entry.timing = TimingOfScheme(scheme);
    return true;
}

bool ParseDeviceValue(const std::string& prefix, const std::string& device, SinkEntry& entry,
                      std::string& error)
{
    if (device.empty()) {
        error = "'" + prefix + ":' names no device";
        return false;
    }
    // av_find_input_format() finds device formats only after they are registered, so this has to
    // come first.
    RegisterInputDevices();
    if (!av_find_input_format(prefix.c_str())) {
        error = "this FFmpeg has no input device '" + prefix + "'";
        return false;
    }
    entry.format = prefix;
    entry.url = device;
    // lavfi generators run as fast as they are read, like a file.
    entry.timing = prefix == "lavfi" ? SinkTiming::File : SinkTiming::Live;
    return true;
}

// Returns an empty list when the format is missing from this FFmpeg or cannot list its devices;
// neither stops the start up. formatName is what FFmpeg is asked for, format is what the entries
// store.
std::vector<SinkEntry> ListDeviceSources(const char* formatName, const std::string& format)
{
    std::vector<SinkEntry> entries;
    RegisterInputDevices();
    const AVInputFormat* input = av_find_input_format(formatName);
    if (!input)
        return entries;
    AVDeviceInfoList* list = nullptr;
    if (avdevice_list_input_sources(input, nullptr, nullptr, &list) < 0 || !list) {
        // The call accepts a null list, so this covers both a failure and a success without a
        // list.
        avdevice_free_list_devices(&list);
        return entries;
    }
    for (int i = 0; i < list->nb_devices; ++i) {
        const AVDeviceInfo* device = list->devices[i];
        if (!device || !device->device_name)
            continue;
        SinkEntry entry;
        entry.format = format;
        entry.url = device->device_name;
        std::string description = device->device_description ? device->device_description : "";
        // Keeps only the first line, since a description can run over several and a name has to
        // fit on one. It may end up empty; MakeNamesUnique() then fills in the device name.
        entry.name = Trim(description.substr(0, description.find('\n')));
        entries.push_back(std::move(entry));
    }
    avdevice_free_list_devices(&list);
    return entries;
}

// Two devices can share a description (two identical cameras); the device
// name keeps the entries apart.
void MakeNamesUnique(std::vector<SinkEntry>& entries, const std::vector<SinkEntry>& before)
{
    // Holds lower-case names, so two that differ only in case count as the same. The first keeps
    // its plain name: two devices called "Webcam" at hw:1 and hw:2 become "Webcam" and "Webcam
    // (hw:2)".
    std::set<std::string> seen;
    for (const auto& entry : before)
        seen.insert(AsciiLower(entry.name));
    for (auto& entry : entries) {
        if (entry.name.empty() || seen.count(AsciiLower(entry.name)))
            entry.name = entry.name.empty() ? entry.url : entry.name + " (" + entry.url + ")";
        seen.insert(AsciiLower(entry.name));
    }
}

// Names must match exactly to clash. The list is also searched for entries added by this loop, so
// a repeated name in fromFile would be dropped too.
void AppendFileEntries(std::vector<SinkEntry>& list, const std::vector<SinkEntry>& fromFile)
{
    for (const auto& entry : fromFile) {
        bool taken = std::any_of(list.begin(), list.end(),
                                 [&](const SinkEntry& e) { return e.name == entry.name; });
        if (taken) {
            MediaLog("Sinks file: '" + entry.name + "' is already a built-in name; skipped");
            continue;
        }
        list.push_back(entry);
    }
}

} // namespace

void RegisterInputDevices()
{
    static std::once_flag once;
    // Both lists and the value parser get here, perhaps from different threads; call_once makes
    // the later ones wait until the first registration is done.
    std::call_once(once, [] { avdevice_register_all(); });
}

std::string SinksFilePath()
{
    const char* forced = std::getenv("AIRLUME_SINKS_FILE");
    // A variable that is set but empty counts as not set.
    if (forced && forced[0])
        return forced;
    return ConfigFolder() + "/" + ExecutableName() + "/sinks.ini";
}

// Tries the forms in a fixed order: URL, then prefix with a colon, then file path. On false the
// entry may be partly filled, name and options included, so the caller must discard it.
bool ParseSinkValue(const std::string& name, const std::string& value,
                    const std::string& folder, SinkEntry& entry, std::string& error)
{
    // Clears what an earlier use left behind, as the TLS options are appended and would otherwise
    // pile up.
    entry = SinkEntry{};
    entry.name = name;
    if (value.empty()) {
        error = "no value";
        return false;
    }
    // Looks for "://" anywhere in the value and comes before the device test, so a device string
    // that contains it is treated as a URL.
    if (value.find("://") != std::string::npos)
        return ParseUrlValue(value, entry, error);

    size_t colon = value.find(':');
    // The text before the colon must look like a scheme. In "my clip: one.mp4" the blank rules
    // that out, so the whole value goes on to be a file path.
    if (colon != std::string::npos && colon > 0 && IsSchemeText(value.substr(0, colon))) {
        std::string prefix = AsciiLower(value.substr(0, colon));
        std::string rest = Trim(value.substr(colon + 1));
        if (prefix == "builtin") {
            if (AsciiLower(rest) != AsciiLower(kTestPatternName)) {
                error = "no built-in sink '" + rest + "'";
                return false;
            }
            entry.kind = SinkKind::TestPattern;
            return true;
        }
        if (DeviceFormats().count(prefix))
            return ParseDeviceValue(prefix == "video4linux2" ? "v4l2" : prefix, rest, entry,
                                    error);
        // "C:" and the like: one letter before a colon is a drive, not a device.
        if (colon > 1) {
            error = "unknown input device '" + prefix + "'";
            return false;
        }
    }
    // Relative paths start from the folder of the sinks file, not the working directory:
    // "clips/a.mp4" with the folder "/etc/tv" becomes "/etc/tv/clips/a.mp4".
    entry.url = value[0] == '/' ? value : folder + "/" + value;
    entry.timing = SinkTiming::File;
    return true;
}

SinksFile ParseSinksText(const std::string& text, const std::string& folder,
                         const std::string& origin)
{
    SinksFile file;
    // Points at the list in file that entries now go to. It is null before the first title and
    // under an unknown one; inUnknownSection tells the two apart, so only the first case is
    // reported for each entry.
    std::vector<SinkEntry>* section = nullptr;
    bool inUnknownSection = false;
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    auto reject = [&](const std::string& why) {
        MediaLog("Sinks file " + origin + " line " + std::to_string(number) + ": " + why +
                 "; skipped");
    };
    while (std::getline(lines, raw)) {
        ++number;
        if (raw.size() > kMaxLineLength) {
            reject("line too long");
            continue;
        }
        std::string line = Trim(raw);
        // Some editors put a UTF-8 byte order mark at the start of a file. Left in place, it would
        // hide the '[' of a title on the first line.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line = Trim(line.substr(3));
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // "[ Sinks ]" gives "sinks". A title without its closing bracket gives an empty one,
            // so it counts as unknown and its entries are skipped instead of landing in the
            // section before.
            std::string title = line.back() == ']' ? AsciiLower(Trim(line.substr(1, line.size() - 2)))
                                                   : std::string();
            section = title == "sinks" ? &file.sinks : title == "audio" ? &file.audio : nullptr;
            inUnknownSection = section == nullptr;
            if (inUnknownSection)
                reject("unknown section " + line);
            continue;
        }
        if (inUnknownSection)
            continue;  // reported once, at its title
        // The first '=' divides the line, so a value may hold more of them: "a=b=c" is the name
        // "a" with the value "b=c".
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            reject("not a name=value line");
            continue;
        }
        if (!section) {
            reject("entry before any [Sinks] or [Audio] section");
            continue;
        }
        std::string name = Trim(line.substr(0, equals));
        std::string value = Trim(line.substr(equals + 1));
        if (name.empty() || name.size() > kMaxNameLength || HasControlCharacters(name) ||
            HasControlCharacters(value)) {
            reject("unusable name");
            continue;
        }
        // Checked within one section, so a sink and an audio input may share a name. The first
        // usable entry wins; one that was rejected is not in the list and does not block a later
        // line with its name.
        bool duplicate = std::any_of(section->begin(), section->end(),
                                     [&](const SinkEntry& e) { return e.name == name; });
        if (duplicate) {
            reject("'" + name + "' is named twice");
            continue;
        }
        SinkEntry entry;
        std::string error;
        if (!ParseSinkValue(name, value, folder, entry, error)) {
            reject("'" + name + "': " + error);
            continue;
        }
        section->push_back(std::move(entry));
    }
    return file;
}

SinksFile ReadSinksFile(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return {};  // no sinks file: the built-in sources and the devices alone
    // A FIFO, a socket or a device would hold the start up until something
    // wrote to it; a folder is no file at all.
    if (const std::string kind = NonRegularFileKind(info.st_mode); !kind.empty()) {
        MediaLog("Sinks file " + path + " is " + kind + ", not a file; not read");
        return {};
    }
    // Checked before reading so that a huge file is never loaded because of its name alone.
    if (info.st_size > kMaxFileSize) {
        MediaLog("Sinks file " + path + " is not a sinks file (too big); not read");
        return {};
    }
    std::string text, error;
    if (!ReadWholeFile(path, text, error)) {
        MediaLog("Sinks file not read: " + error);
        return {};
    }
    // Checked again on what was really read, since the file can grow after stat(), and some file
    // systems report a size of 0 for files that have content.
    if (text.size() > size_t(kMaxFileSize)) {
        MediaLog("Sinks file " + path + " is not a sinks file (too big); not read");
        return {};
    }
    return ParseSinksText(text, FolderOf(path), path);
}

std::vector<SinkEntry> ListSinks(const SinksFile& file)
{
    std::vector<SinkEntry> list;
    SinkEntry pattern;
    pattern.name = kTestPatternName;
    pattern.kind = SinkKind::TestPattern;
    // First in the list, so there is an entry even with no device and no sinks file.
    list.push_back(pattern);

    // Device nodes are their names: stable, unique and in lower case, so the
    // program's lower-cased sink parameter can name them.
    std::vector<SinkEntry> cameras = ListDeviceSources("v4l2", "v4l2");
    for (auto& camera : cameras) {
        camera.name = camera.url;
        list.push_back(camera);
    }

    const char* display = std::getenv("DISPLAY");
    RegisterInputDevices();
    // Offered only when an X display is named and this FFmpeg was built with the grabber, as it
    // could not be opened otherwise.
    if (display && display[0] && av_find_input_format("x11grab")) {
        SinkEntry screen;
        screen.name = "screen";
        screen.format = "x11grab";
        screen.url = display;
        screen.options = {{"framerate", "30"}};
        list.push_back(screen);
    }
    // Last, so that a file entry named like a camera node, "screen" or the test pattern is skipped
    // and cannot replace it.
    AppendFileEntries(list, file.sinks);
    return list;
}

std::vector<SinkEntry> ListAudioInputs(const SinksFile& file)
{
    std::vector<SinkEntry> list;
    SinkEntry fallback;
    fallback.name = kDefaultAudioName;
    fallback.kind = SinkKind::DefaultAudio;
    list.push_back(fallback);

    // PulseAudio devices go in before the ALSA ones, so when both report the same description the
    // PulseAudio entry keeps the plain name.
    std::vector<SinkEntry> system = ListDeviceSources("pulse", "pulse");
    // ALSA lists every plugin view of a card too; the hardware devices are the
    // ones a person would pick.
    for (auto& entry : ListDeviceSources("alsa", "alsa"))
        if (entry.url.rfind("hw:", 0) == 0)
            system.push_back(entry);
    // Runs on the detected devices together, against the default entry already in the list. It has
    // to come before the file's entries are added, because those are compared with the final
    // names.
    MakeNamesUnique(system, list);
    list.insert(list.end(), system.begin(), system.end());
    AppendFileEntries(list, file.audio);
    return list;
}

