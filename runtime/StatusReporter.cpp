#include "runtime/StatusReporter.h"

#include <malloc.h>

#include <cmath>

#include "diagnostics/Connection.h"
#include "diagnostics/SecretMask.h"
#include "diagnostics/Utilitario.h"
#include "runtime/Abort.h"
#include "runtime/TaskPool.h"

namespace {

constexpr int kGaugeWidth = 65;

int64_t StatNumber(const std::string& text)
{
    int value = 0;
    return TryStrToInt(text, value) ? value : 0;
}

std::string Percent(double quality)
{
    return std::to_string(static_cast<int64_t>(std::trunc(quality * 100))) + "%";
}

int GaugeWidth(double quality)
{
    return static_cast<int>(std::trunc(quality * kGaugeWidth));
}

} // namespace

TStatusReporter::TStatusReporter(TBroadcast& broadcast, TWriterRecovery& recovery, IPumpCounters& pump,
                                 const TBroadcastParameters& params, IClock& clock, TInstanceLog& log,
                                 TStatusView& view, IMainWindow& window, IEndRequest& end)
    : broadcast_(broadcast), recovery_(recovery), pump_(pump), params_(params), clock_(clock), log_(log),
      view_(view), window_(window), m_oStatusFile(params.m_iInstance, clock, log),
      m_oHealth(params, broadcast, recovery, end, m_oStatusFile, view, log, clock, log)
{
    ThreadStatus.SetOnExecute([this](TVrThread& thread) { ThreadStatusExecute(thread); });
}

void TStatusReporter::ThreadStatusExecute(TVrThread&)
{
    const int tag = ++m_iStatusTag;
    try {
        if (tag % 2 == 0)
            WriteStatusFile("OK");
        UpdateStreamProps();
        view_.SetText(TLabel::TempoAtivo, TimeToStr(clock_.Now() - m_oHealth.StartStreaming()));
        if (tag % 10 == 0 && params_.m_iInstance > 0)
            CheckConnection();
        WriteHealthFile();
        // Pictures freed on the engine's threads leave free pages inside the
        // malloc arenas; handing them back once a second keeps the resident
        // size to what is in use, for a few microseconds.
        malloc_trim(0);
        if (tag >= 1000)
            m_iStatusTag = 0;
    } catch (...) {
    }
    try {
        UpdateNoSignal();
    } catch (...) {
    }
    clock_.SleepMs(1000);
}

void TStatusReporter::UpdateStreamProps()
{
    IMFWriterPtr writer = broadcast_.CurrentWriter();
    if (!writer)
        return;
    // Supervisors see the figures and what the output does every second, a
    // new file being cut or a restart included; the window's figures and the
    // stall check wait for the writer to be handed frames again.
    try {
        broadcast_.NoteWriterHealth(writer);
    } catch (...) {
    }
    if (broadcast_.m_bRestartingWriter)
        return;

    bool haveCount = false;
    int64_t frames = 0;
    try {
        auto values = Query<IMNamedValues>(writer);
        std::string framesText, breaksText, dropsText, bufferedText;
        values->GetAttribute("stat::frames_in", framesText);
        frames = StatNumber(framesText);
        haveCount = true;
        values->GetAttribute("stat::breaks_in", breaksText);
        const int64_t breaks = StatNumber(breaksText);
        values->GetAttribute("stat::buffers_overflow", dropsText);
        const int64_t drops = StatNumber(dropsText);
        values->GetAttribute("stat::buffered", bufferedText);
        view_.SetText(TLabel::Status2, "Frames: " + framesText + " Breaks: " + breaksText + " Drops: " +
                                             dropsText + " No Signal: " + std::to_string(m_iGlobalNoSignal.load()) +
                                             " Buffer: " + bufferedText + " (" + TimeToStr(clock_.Now()) + ")");
        view_.SetText(TLabel::Status3, "Thread Breaks: " + std::to_string(pump_.NilFramesCounter()) +
                                           " Restarts: " + std::to_string(recovery_.m_iSoftRestarts.load()));

        const TDateTime now = clock_.Now();
        if (frames > 0 && now - m_dLastRead > 2 * kOneSecond) {
            m_dLastRead = now;
            const int64_t frameDelta = frames - m_iLastTotal;
            if (frameDelta > 0) {
                const double encoding = 1.0 - double(breaks - m_iLastBreaks) / double(frameDelta);
                const int encodingWidth = GaugeWidth(encoding);
                view_.SetEncodingLevel(ProgressLevel(encodingWidth));
                if (window_.IsWindowShown()) {
                    const double drop = 1.0 - double(drops - m_iLastDrop) / double(frameDelta);
                    const int dropWidth = GaugeWidth(drop);
                    view_.SetText(TLabel::PercentualEncoding, Percent(encoding));
                    view_.SetText(TLabel::PercentualFramesDrop, Percent(drop));
                    view_.SetGauge(0, encodingWidth, ProgressColor(encodingWidth));
                    view_.SetGauge(1, dropWidth, ProgressColor(dropWidth));
                }
            }
            m_iLastTotal = frames;
            m_iLastBreaks = breaks;
            m_iLastDrop = drops;
        }
    } catch (...) {
        log_.NoteError(" STP - StreamProps: " + CurrentErrorMessage());
        log_.AddLogTask(" STP - StreamProps: " + CurrentErrorMessage());
    }
    // Without a frame count this cycle has nothing to judge a stall by.
    if (haveCount)
        recovery_.CheckWriterStall(frames);
}

uint32_t TStatusReporter::ProgressColor(int width)
{
    if (width >= 61)
        return 0x009B00;
    if (width >= 50)
        return 0xFFFF00;
    return 0xFF0000;
}

int TStatusReporter::ProgressLevel(int width)
{
    if (width >= 61)
        return 1;
    if (width >= 50)
        return 2;
    return 3;
}

void TStatusReporter::UpdateNoSignal()
{
    const int counter = pump_.CounterNoSignal();
    const bool wasVisible = view_.NoSignalVisible();
    const bool visible = counter > 5;
    view_.SetNoSignalVisible(visible);
    if (!wasVisible && visible)
        ++m_iGlobalNoSignal;
    if (counter > 50)
        pump_.RequestSinkSelection();
}

// A drop line every ten seconds says nothing of what was asked: the first one
// names the page and where to name another (a firewall may keep the default out).
void TStatusReporter::ExplainConnectionCheckOnce()
{
    if (m_bConnectionCheckExplained.exchange(true))
        return;
    log_.AddLog("Connection check: no answer from " + MaskStreamSecrets(ConnectionCheckUrl()) +
           " (or no network interface is up); " + kConnectionCheckKey + std::to_string(params_.m_iInstance) +
           " in the settings, or AIRLUME_CONNECTION_CHECK_URL, names another page");
}

void TStatusReporter::CheckConnection()
{
    // A probe page that never answers holds its caller for the probe's whole
    // time-out; off this thread the heartbeat keeps its period. One check at a
    // time: a cycle that finds the last one still running skips its own.
    if (m_bConnectionCheckRunning.exchange(true))
        return;
    try {
        TTaskPool::Instance().Start([this] {
            try {
                if (!ConectadoInternet()) {
                    log_.AddLogExt("Internet/Network connection drop detected!", ".LOG");
                    ExplainConnectionCheckOnce();
                }
            } catch (...) {
            }
            m_bConnectionCheckRunning = false;
        });
    } catch (...) {
        m_bConnectionCheckRunning = false;
        throw;
    }
}

void TStatusReporter::StartStreaming()
{
    m_oHealth.SetStartStreaming(clock_.Now());
    ZeroStatisticsBaselines();
}

void TStatusReporter::ZeroStatisticsBaselines()
{
    m_iLastTotal = 0;
    m_iLastBreaks = 0;
    m_iLastDrop = 0;
}

void TStatusReporter::WriteStatusFile(const std::string& status)
{
    m_oStatusFile.Write(status, {window_.WindowHandle(), params_.m_sTipo, view_.Text(TLabel::TempoAtivo),
                                 view_.EncodingLevel()});
    // The error that ends the broadcast reaches supervisors at once, not with the next heartbeat.
    if (status == "ERRO")
        WriteHealthFile();
}

void TStatusReporter::WriteHealthFile()
{
    m_oHealth.Write(-1);
}

void TStatusReporter::WriteEndedHealthFile(int exitCode)
{
    m_oHealth.Write(std::max(exitCode, 0));
}
