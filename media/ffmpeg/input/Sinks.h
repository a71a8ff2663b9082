// The live input's named entries: the sinks (built-in test pattern, Video4Linux
// devices, the X11 screen, the sinks file's [Sinks]) and the external audio
// devices ("Default", the system's capture devices, the sinks file's [Audio]).
#pragma once

#include <string>
#include <utility>
#include <vector>

enum class SinkKind {
    TestPattern,   // generated in-process
    DefaultAudio,  // the system's default capture device (PulseAudio, else ALSA)
    Media,         // anything FFmpeg opens
};

enum class SinkTiming {
    Live,        // the source sets the pace: devices, network streams
    File,        // read in real time and played in a loop: files, lavfi generators
    ByDuration,  // a network resource: a file when it reports a duration, else live
};

struct SinkEntry {
    std::string name;
    SinkKind kind = SinkKind::Media;
    std::string format;  // FFmpeg input format ("v4l2", "pulse", ...); empty: probed
    std::string url;     // what that format opens: URL, path or device
    SinkTiming timing = SinkTiming::Live;
    std::vector<std::pair<std::string, std::string>> options;  // demuxer options
};

struct SinksFile {
    std::vector<SinkEntry> sinks;  // [Sinks]
    std::vector<SinkEntry> audio;  // [Audio]
};

// The program looks a sink up by its parameter in lower case and compares the
// names exactly, so a name it can select is written in lower case.
inline constexpr const char* kTestPatternName = "test pattern";
inline constexpr const char* kDefaultAudioName = "Default";

// $AIRLUME_SINKS_FILE when set, else sinks.ini in the per-user folder
// ($XDG_CONFIG_HOME, else ~/.config, then the executable's name).
std::string SinksFilePath();

// A missing file is an empty list. Each line that cannot be used is reported
// once through MediaLog and skipped; the rest of the file still counts.
SinksFile ReadSinksFile(const std::string& path);
// `folder` resolves relative file paths; `origin` names the text in log lines.
SinksFile ParseSinksText(const std::string& text, const std::string& folder,
                         const std::string& origin);
// One value of the file: an FFmpeg URL, a file path, "<device format>:<device>"
// or "builtin:<built-in sink name>". A TLS URL (https://, rtmps://; http://,
// which may lead to one) may be followed by the options of its TLS
// connections: ca_file='...', tls_verify='0'. False with a reason when it is
// not usable.
bool ParseSinkValue(const std::string& name, const std::string& value,
                    const std::string& folder, SinkEntry& entry, std::string& error);

// The full lists, in the order GetInputName numbers them.
std::vector<SinkEntry> ListSinks(const SinksFile& file);
std::vector<SinkEntry> ListAudioInputs(const SinksFile& file);

// libavdevice's formats must be registered before any of them can be found.
void RegisterInputDevices();
