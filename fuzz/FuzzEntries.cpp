#include "fuzz/FuzzEntries.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "control/ControlWire.h"
#include "diagnostics/HealthFile.h"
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
    return nullptr;
}
