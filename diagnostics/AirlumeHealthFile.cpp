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
#include "media/WriterDestinations.h"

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

std::string TfrmAirlume::HealthState() const
{
    // The first that holds: an end outranks a fault, a fault of the output
    // the work under way to mend it, and that the input's state.
    if (m_iExitCode >= 0)
        return kHealthEnded;
    if (m_bStatusErro)
        return kHealthError;
    if (m_bShutdownBegun || m_bShutDown)
        return kHealthEnding;
    if (m_bWriterFailing)
        return kHealthFailing;
    if (m_bWriterReconnecting)
        return kHealthReconnecting;
    if (m_iRestartsUnderWay > 0)
        return kHealthRestarting;
    if (m_iCutsUnderWay > 0)
        return kHealthNewFile;
    if (m_oView.NoSignalVisible())
        return kHealthNoSignal;
    if (!m_bFirstFrameOut)
        return kHealthStarting;
    return kHealthRunning;
}

THealth TfrmAirlume::Health() const
{
    THealth h;
    h.state = HealthState();
    h.exitCode = m_iExitCode;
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
    h.destinations = WriterDestinations(CurrentWriter());
    return h;
}

void TfrmAirlume::WriteHealthFile()
{
    WriteHealth(-1);
}

void TfrmAirlume::WriteEndedHealthFile(int exitCode)
{
    WriteHealth(std::max(exitCode, 0));
}

void TfrmAirlume::WriteHealth(int exitCode)
{
    // Written every second: a failure that lasts is logged once, not every second.
    static std::string lastFailure;
    std::lock_guard lock(HealthFileMutex());
    // "ended" is the last word: a status cycle that was about to write must
    // not put "running" back after it.
    if (m_iExitCode >= 0)
        return;
    if (exitCode >= 0)
        m_iExitCode = exitCode;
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
