// Set-up of the live input: buffering, no-signal behaviour, external audio.
#include <sys/stat.h>

#include "app/TfrmAirlume.h"
#include "diagnostics/Utilitario.h"

namespace {

bool FileExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

void TfrmAirlume::ConfigureLiveInput()
{
    if (!m_pLivePreviewP)
        return;
    try {
        // A property the input refuses is simply not in force; the next row follows.
        auto set = [this](const char* name, const std::string& value) {
            Query<IMProps>(m_pLivePreviewP)->SetProperty(name, value);
        };
        set("packer.thread_priority", "15");
        set("input.buffers", "50");
        set("ext_audio.wasapi_buffer_msec", "5000");
        set("no_signal.enabled", m_bNoSignalEnabled ? "true" : "false");
        set("no_signal.max_wait_msec", "0");
        set("stabilize_fps", m_bUseFrameStabilize ? "true" : "false");
        const std::string picture = ExecutableDir() + "black_image.jpg";
        if (FileExists(picture))
            set("no_signal.picture", picture);
    } catch (...) {
        // An input without properties keeps its own defaults.
    }
}

void TfrmAirlume::ConfigureExtAudio()
{
    try {
        if (m_sExtAudioDev.empty() || UpperAscii(m_sExtAudioDev) == "IGNORE")
            return;
        const int index = FindExtAudioIndex(m_sExtAudioDev);
        if (index <= 0) {
            // Not found, or the first entry: the sound comes with the sink.
            // Said once, with what could have been named, so a typo is found.
            AddLog("ForcedExtAudioDev \"" + m_sExtAudioDev + "\" " +
                   (index == 0 ? "is the first entry, which selects no external audio device"
                               : "matches no external audio device") +
                   "; the sound comes with the sink. Devices: " + ExtAudioDeviceList());
            return;
        }
        auto props = Query<IMProps>(m_pLivePreviewP);
        props->SetProperty("ext_audio.insert_to_channels", "0,1");
        props->SetProperty("ext_audio.wasapi_buffer_msec", "5000");
        props->SetProperty("input.buffers", "10");
        m_pLivePreviewP->SelectInput(kCategoryExtAudio, index, "");
    } catch (...) {
    }
}

int TfrmAirlume::FindExtAudioIndex(const std::string& name)
{
    // An entry's name first; then, for a person who copied it from the sound
    // server's own list, the system's name of a device.
    const int byName = FindExtAudioEntry(name, false);
    return byName >= 0 ? byName : FindExtAudioEntry(name, true);
}

int TfrmAirlume::FindExtAudioEntry(const std::string& name, bool byDevice)
{
    try {
        int count = 0;
        m_pLivePreviewP->CountInputs(kCategoryExtAudio, count);
        const std::string wanted = UpperAscii(name);
        for (int i = 0; i < count; ++i) {
            std::string entry;
            const MResult result = byDevice ? m_pLivePreviewP->GetInputDevice(kCategoryExtAudio, i, entry)
                                            : m_pLivePreviewP->GetInputName(kCategoryExtAudio, i, entry);
            if (result != M_OK)
                return -1;
            if (!entry.empty() && UpperAscii(entry) == wanted)
                return i;
        }
    } catch (...) {
    }
    return -1;
}

std::string TfrmAirlume::ExtAudioDeviceList()
{
    std::string list;
    try {
        int count = 0;
        m_pLivePreviewP->CountInputs(kCategoryExtAudio, count);
        // Entry 0 ("Default") selects nothing, so it is not offered.
        for (int i = 1; i < count; ++i) {
            std::string name;
            std::string device;
            if (m_pLivePreviewP->GetInputName(kCategoryExtAudio, i, name) != M_OK)
                break;
            m_pLivePreviewP->GetInputDevice(kCategoryExtAudio, i, device);
            list += (list.empty() ? "\"" : ", \"") + name + "\"";
            if (!device.empty() && device != name)
                list += " (" + device + ")";
        }
    } catch (...) {
    }
    return list.empty() ? "none" : list;
}
