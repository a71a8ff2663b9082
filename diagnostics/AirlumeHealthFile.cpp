// The health file supervisors read (airlume-ctl list and metrics): one JSON
// object, replaced whole every second beside the seven-line status file.
#include <ctime>
#include <mutex>
#include <unistd.h>

#include "app/TfrmAirlume.h"
#include "diagnostics/FileReplace.h"
#include "diagnostics/PrintableText.h"
#include "diagnostics/ProcessUsage.h"
#include "diagnostics/Utilitario.h"
#include "media/SecretMask.h"

namespace {

std::mutex& HealthFileMutex()
{
    static std::mutex m;
    return m;
}

std::string Clean(const std::string& text)
{
    return MaskStreamSecrets(PrintableText(text));
}

} // namespace

void TfrmAirlume::NoteError(const std::string& message)
{
    std::lock_guard lock(m_oLastErrorMutex);
    m_sLastError = Clean(message);
    m_iLastErrorTime = static_cast<int64_t>(std::time(nullptr));
}

THealth TfrmAirlume::Health() const
{
    THealth h;
    if (m_bStatusErro)
        h.state = kHealthError;
    else if (m_bShutdownBegun || m_bShutDown)
        h.state = kHealthEnding;
    else if (m_bRestartingWriter || m_bWriterDown)
        h.state = kHealthReconnecting;
    else if (m_oView.NoSignalVisible())
        h.state = kHealthNoSignal;
    h.pid = getpid();
    h.instance = m_iInstance;
    h.destination = Clean(m_sUrlPath);
    h.timeOnAir = std::max(0.0, (Clock().Now() - m_dStartStreaming) * 86400.0);
    h.framesIn = m_iStatFramesIn;
    h.breaks = m_iStatBreaks;
    h.overflows = m_iStatOverflows;
    h.buffered = m_iStatBuffered;
    h.softRestarts = m_iSoftRestarts;
    h.fullRestarts = m_iFullRestarts;
    h.reconnects = m_iReconnects;
    {
        std::lock_guard lock(m_oLastErrorMutex);
        h.lastError = m_sLastError;
        h.lastErrorTime = m_iLastErrorTime;
    }
    h.encoderLevel = m_oView.EncodingLevel();
    const TProcessUsage usage = CurrentProcessUsage();
    h.cpuSeconds = usage.cpuSeconds;
    h.residentBytes = usage.residentBytes;
    h.written = static_cast<int64_t>(std::time(nullptr));
    return h;
}

void TfrmAirlume::WriteHealthFile()
{
    // Written every second: a failure that lasts is logged once, not every second.
    static std::string lastFailure;
    std::lock_guard lock(HealthFileMutex());
    try {
        const std::string folder = PastaConfigUsuario();
        if (!PastaConfigPropria(folder))
            throw std::runtime_error("Cannot write into folder \"" + folder + "\"");
        std::string error;
        if (!ReplaceFileContents(folder + HealthFileName(m_iInstance), FormatHealthJson(Health()), error))
            throw std::runtime_error(error);
        lastFailure.clear();
    } catch (const std::exception& e) {
        if (lastFailure != e.what())
            AddLogTask(std::string(" GHF - Error: ") + e.what());
        lastFailure = e.what();
    }
}
