#include "fuzz/FuzzEntries.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "control/ControlWire.h"
#include "diagnostics/CommandLine.h"
#include "diagnostics/DateTime.h"
#include "diagnostics/EndTimeText.h"
#include "diagnostics/HealthFile.h"
#include "diagnostics/PrintableText.h"
#include "diagnostics/SecretMask.h"
#include "diagnostics/Utilitario.h"
#include "media/ffmpeg/input/Sinks.h"
#include "media/ffmpeg/output/WriterConfig.h"
#include "settings/IniFile.h"

namespace {

// The reader takes a path: the bytes go to one scratch file per process.
std::string ScratchFile(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/airlume-fuzz-" + std::to_string(getpid()) + ".ini";
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

// A text from outside as it reaches a log line: one printable line, with its
// secrets masked so that masking it again changes nothing.
void CheckLogLine(const std::string& text)
{
    const std::string line = MaskStreamSecrets(PrintableText(text));
    if (line.find_first_of("\r\n") != std::string::npos || MaskStreamSecrets(line) != line)
        std::abort();
}

std::vector<std::string> SplitAtNul(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts{""};
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    return parts;
}

// A URL as a log line shows it: masking what is masked changes nothing.
// (Which parts are masked is pinned by the masking routine's own tests.)
void CheckMaskedUrl(const std::string& url)
{
    const std::string shown = MaskStreamSecrets(url);
    if (MaskStreamSecrets(shown) != shown)
        std::abort();
}

void CheckSinkEntries(const std::vector<SinkEntry>& entries)
{
    for (const SinkEntry& entry : entries) {
        if (entry.name.empty() || (entry.kind == SinkKind::Media && entry.url.empty()))
            std::abort();
        CheckMaskedUrl(entry.url);
    }
}

} // namespace

void FuzzControlMessage(const uint8_t* data, size_t size)
{
    const std::string datagram(reinterpret_cast<const char*>(data), size);
    if (const auto message = DecodeControlMessage(datagram)) {
        // What decodes must encode back to something that decodes the same.
        if (message->kind == TControlMessage::EKind::Control) {
            const auto again = DecodeControlMessage(EncodeControlMessage(message->handle, message->parameter));
            if (!again || again->handle != message->handle || again->parameter != message->parameter)
                std::abort();
        }
    }
}

void FuzzSettingsFile(const uint8_t* data, size_t size)
{
    TIniFile ini(ScratchFile(data, size));
    std::string error;
    ini.HoldCopy(error);
    for (const char* section : {"Config", "ConexaoFacebook1", "Sinks"}) {
        ini.SectionExists(section);
        for (const char* key : {"Frame", "WriterErrorLimit", "StreamURL1", "BaseURL", "AccessToken", "NoSignalEnabled"}) {
            ini.ReadString(section, key, "");
            ini.ReadInteger(section, key, 7);
            ini.ReadBool(section, key, false);
            ini.ReadFloat(section, key, 1.5, '.');
        }
    }
}

void FuzzHealthJson(const uint8_t* data, size_t size)
{
    THealth health;
    std::string error;
    if (ParseHealthJson(std::string(reinterpret_cast<const char*>(data), size), health, error)) {
        // What reads must write back to text that reads the same.
        THealth again;
        if (!ParseHealthJson(FormatHealthJson(health), again, error) || again.state != health.state ||
            again.destination != health.destination || again.framesIn != health.framesIn)
            std::abort();
    }
}

void FuzzWriterConfig(const uint8_t* data, size_t size)
{
    TWriterConfig config;
    std::string error;
    if (!ParseWriterConfig(std::string(reinterpret_cast<const char*>(data), size), config, error))
        return;
    // What the parser accepts stays within the bounds the encoders are given.
    if (config.width < 0 || config.height < 0 || config.videoBitrate < 0 || config.audioBitrate < 0 ||
        config.gop < 0 || config.sampleRate < 0 || config.channels < 0 || (config.width == 0) != (config.height == 0))
        std::abort();
}

void FuzzCommandLine(const uint8_t* data, size_t size)
{
    std::vector<std::string> args = SplitAtNul(data, size);
    args.insert(args.begin(), "airlume");
    SetCommandLine(args);
    if (ParamCount() != static_cast<int>(args.size()) - 1 || ParamStr(ParamCount() + 1) != "" || ParamStr(-1) != "")
        std::abort();
    // The reads the publisher makes of its parameters at start-up.
    int instance = 99;
    if (!TryStrToInt(ParamStr(1), instance))
        instance = 99;
    for (int i = 1; i <= ParamCount(); ++i)
        CheckLogLine(ParamStr(i));
    const std::string extra = TrimText(ParamStr(9));
    if (extra != TrimText(extra))
        std::abort();
    ExisteParametro("SHOWLOG");
    for (const TDateTime now : {EncodeDateTime(2026, 6, 1, 12), EncodeDateTime(9999, 12, 31, 23, 59, 59), 0.0}) {
        const TDateTime end = ParseEndTimeText(ParamStr(10), now);
        if (end != 0)
            CheckLogLine("Airlume end param: " + FormatDateTime("dd/mm/yyyy - hh:nn:ss", end));
    }
}

void FuzzSinksFile(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SinksFile file = ParseSinksText(text, "/etc/airlume", "fuzz");
    for (const auto* section : {&file.sinks, &file.audio}) {
        CheckSinkEntries(*section);
        for (const SinkEntry& entry : *section)
            if (entry.name.size() > 200 || entry.name.find_first_of("\r\n") != std::string::npos)
                std::abort();
    }
    CheckSinkEntries(ListSinks(file));
    // Listing the system's audio devices costs milliseconds and does not depend
    // on the text: only a file with audio entries is worth the list.
    if (!file.audio.empty())
        CheckSinkEntries(ListAudioInputs(file));
    // The whole text as one value, and as a URL in a log line.
    SinkEntry entry;
    std::string error;
    ParseSinkValue("fuzz", text, "/etc/airlume", entry, error);
    CheckMaskedUrl(text);
}

TFuzzEntry FuzzEntry(const std::string& target)
{
    if (target == "control_message")
        return FuzzControlMessage;
    if (target == "settings_file")
        return FuzzSettingsFile;
    if (target == "health_json")
        return FuzzHealthJson;
    if (target == "writer_config")
        return FuzzWriterConfig;
    if (target == "command_line")
        return FuzzCommandLine;
    if (target == "sinks_file")
        return FuzzSinksFile;
    return nullptr;
}
