#include "media/LiveInputSetup.h"

#include <sys/stat.h>

#include "diagnostics/Utilitario.h"

namespace {

bool FileExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

void ConfigureLiveInput(const IMFDevicePtr& input, const TPublisherSettings& settings)
{
    if (!input)
        return;
    try {
        // A property the input refuses is simply not in force; the next row follows.
        auto set = [&input](const char* name, const std::string& value) {
            Query<IMProps>(input)->SetProperty(name, value);
        };
        set("packer.thread_priority", "15");
        set("input.buffers", "50");
        set("ext_audio.wasapi_buffer_msec", "5000");
        set("no_signal.enabled", settings.m_bNoSignalEnabled ? "true" : "false");
        set("no_signal.max_wait_msec", "0");
        set("stabilize_fps", settings.m_bUseFrameStabilize ? "true" : "false");
        const std::string picture = ExecutableDir() + "black_image.jpg";
        if (FileExists(picture))
            set("no_signal.picture", picture);
    } catch (...) {
        // An input without properties keeps its own defaults.
    }
}

void ConfigureExtAudio(const IMFDevicePtr& input, const TPublisherSettings& settings, ILog& log)
{
    const std::string& device = settings.m_sExtAudioDev;
    try {
        if (!input || device.empty() || UpperAscii(device) == "IGNORE")
            return;
        const int index = FindExtAudioIndex(*input, device);
        if (index <= 0) {
            // Not found, or the first entry: the sound comes with the sink.
            // Said once, with what could have been named, so a typo is found.
            log.AddLog("ForcedExtAudioDev \"" + device + "\" " +
                   (index == 0 ? "is the first entry, which selects no external audio device"
                               : "matches no external audio device") +
                   "; the sound comes with the sink. Devices: " + ExtAudioDeviceList(*input));
            return;
        }
        auto props = Query<IMProps>(input);
        props->SetProperty("ext_audio.insert_to_channels", "0,1");
        props->SetProperty("ext_audio.wasapi_buffer_msec", "5000");
        props->SetProperty("input.buffers", "10");
        input->SelectInput(kCategoryExtAudio, index, "");
    } catch (...) {
    }
}

int FindExtAudioIndex(IMFDevice& input, const std::string& name)
{
    // An entry's name first; then, for a person who copied it from the sound
    // server's own list, the system's name of a device.
    const int byName = FindExtAudioEntry(input, name, false);
    return byName >= 0 ? byName : FindExtAudioEntry(input, name, true);
}

int FindExtAudioEntry(IMFDevice& input, const std::string& name, bool byDevice)
{
    try {
        int count = 0;
        input.CountInputs(kCategoryExtAudio, count);
        const std::string wanted = UpperAscii(name);
        for (int i = 0; i < count; ++i) {
            std::string entry;
            const MResult result = byDevice ? input.GetInputDevice(kCategoryExtAudio, i, entry)
                                            : input.GetInputName(kCategoryExtAudio, i, entry);
            if (result != M_OK)
                return -1;
            if (!entry.empty() && UpperAscii(entry) == wanted)
                return i;
        }
    } catch (...) {
    }
    return -1;
}

std::string ExtAudioDeviceList(IMFDevice& input)
{
    std::string list;
    try {
        int count = 0;
        input.CountInputs(kCategoryExtAudio, count);
        // Entry 0 ("Default") selects nothing, so it is not offered.
        for (int i = 1; i < count; ++i) {
            std::string name;
            std::string device;
            if (input.GetInputName(kCategoryExtAudio, i, name) != M_OK)
                break;
            input.GetInputDevice(kCategoryExtAudio, i, device);
            list += (list.empty() ? "\"" : ", \"") + name + "\"";
            if (!device.empty() && device != name)
                list += " (" + device + ")";
        }
    } catch (...) {
    }
    return list.empty() ? "none" : list;
}
