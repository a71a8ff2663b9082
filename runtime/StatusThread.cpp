// The once-a-second supervisor: heartbeat, statistics, gauges, stall check,
// connection check and the no-signal badge.
#include <malloc.h>

#include <cmath>

#include "app/TfrmAirlume.h"
#include "diagnostics/Connection.h"
#include "diagnostics/SecretMask.h"
#include "diagnostics/Utilitario.h"
#include "runtime/Abort.h"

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

void TfrmAirlume::ThreadStatusExecute(TVrThread&)
{
    const int tag = ++m_iStatusTag;
    try {
        if (tag % 2 == 0)
            WriteStatusFile("OK");
        UpdateStreamProps();
        m_oView.SetText(TLabel::TempoAtivo, TimeToStr(Clock().Now() - m_dStartStreaming));
        if (tag % 10 == 0 && m_iInstance > 0)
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
    Clock().SleepMs(1000);
}

void TfrmAirlume::UpdateStreamProps()
{
    IMFWriterPtr writer = CurrentWriter();
    if (!writer)
        return;
    // Supervisors see the figures and what the output does every second, a
    // new file being cut or a restart included; the window's figures and the
    // stall check wait for the writer to be handed frames again.
    try {
        NoteWriterHealth(writer);
    } catch (...) {
    }
    if (m_bRestartingWriter)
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
        m_oView.SetText(TLabel::Status2, "Frames: " + framesText + " Breaks: " + breaksText + " Drops: " +
                                             dropsText + " No Signal: " + std::to_string(m_iGlobalNoSignal.load()) +
                                             " Buffer: " + bufferedText + " (" + TimeToStr(Clock().Now()) + ")");
        m_oView.SetText(TLabel::Status3, "Thread Breaks: " + std::to_string(m_iNilFramesCounter.load()) +
                                             " Restarts: " + std::to_string(m_iSoftRestarts.load()));

        const TDateTime now = Clock().Now();
        if (frames > 0 && now - m_dLastRead > 2 * kOneSecond) {
            m_dLastRead = now;
            const int64_t frameDelta = frames - m_iLastTotal;
            if (frameDelta > 0) {
                const double encoding = 1.0 - double(breaks - m_iLastBreaks) / double(frameDelta);
                const int encodingWidth = GaugeWidth(encoding);
                m_oView.SetEncodingLevel(ProgressLevel(encodingWidth));
                if (IsWindowShown()) {
                    const double drop = 1.0 - double(drops - m_iLastDrop) / double(frameDelta);
                    const int dropWidth = GaugeWidth(drop);
                    m_oView.SetText(TLabel::PercentualEncoding, Percent(encoding));
                    m_oView.SetText(TLabel::PercentualFramesDrop, Percent(drop));
                    m_oView.SetGauge(0, encodingWidth, ProgressColor(encodingWidth));
                    m_oView.SetGauge(1, dropWidth, ProgressColor(dropWidth));
                }
            }
            m_iLastTotal = frames;
            m_iLastBreaks = breaks;
            m_iLastDrop = drops;
        }
    } catch (...) {
        NoteError(" STP - StreamProps: " + CurrentErrorMessage());
        AddLogTask(" STP - StreamProps: " + CurrentErrorMessage());
    }
    // Without a frame count this cycle has nothing to judge a stall by.
    if (haveCount)
        CheckWriterStall(frames);
}

void TfrmAirlume::NoteWriterHealth(const IMFWriterPtr& writer)
{
    auto values = Query<IMNamedValues>(writer);
    auto figure = [&](const char* name) {
        std::string text;
        return values->GetAttribute(name, text) == M_OK ? StatNumber(text) : 0;
    };
    m_iStatFramesIn = figure("stat::frames_in");
    m_iStatBreaks = figure("stat::breaks_in");
    m_iStatOverflows = figure("stat::buffers_overflow");
    m_iStatBuffered = figure("stat::buffered");
    if (figure("stat::frames_out") > 0)
        m_bFirstFrameOut = true;

    // A recording takes its name when it first holds something playable; a
    // name taken by another recording meanwhile gives it the next number.
    std::string named;
    if (IsRecordingInstance() && !m_bWriterClosed && values->GetAttribute("writer.destination", named) == M_OK &&
        !named.empty() && named != m_oView.Text(TLabel::Status1))
        m_oView.SetText(TLabel::Status1, named);

    std::string state, cause;
    if (values->GetAttribute("stat::state", state) != M_OK)
        state.clear();
    if (values->GetAttribute("stat::error", cause) != M_OK)
        cause.clear();
    // Closed by the program for a cut or a restart: nothing new to judge
    // until it is open again.
    if (state == "closed" && m_bWriterClosed)
        return;
    // A writer that lost its output, or whose output refuses, says why until
    // it is back. One that says no state is judged by its error alone.
    const bool knownState = state == "open" || state == "reconnecting" || state == "failed" || state == "closed";
    const bool failing = state == "failed" || (state == "closed" && !cause.empty());
    const bool reconnecting = state == "reconnecting" || (!knownState && !cause.empty());
    const bool down = failing || reconnecting;
    if (down && (!m_bWriterDown || failing != m_bWriterFailing))
        NoteError("Writer: " + cause);
    if (!down && m_bWriterDown)
        ++m_iReconnects;
    m_bWriterFailing = failing;
    m_bWriterReconnecting = reconnecting;
    m_bWriterDown = down;
}

uint32_t TfrmAirlume::ProgressColor(int width)
{
    if (width >= 61)
        return 0x009B00;
    if (width >= 50)
        return 0xFFFF00;
    return 0xFF0000;
}

int TfrmAirlume::ProgressLevel(int width)
{
    if (width >= 61)
        return 1;
    if (width >= 50)
        return 2;
    return 3;
}

void TfrmAirlume::UpdateNoSignal()
{
    const bool wasVisible = m_oView.NoSignalVisible();
    const bool visible = m_iCounterNoSignal > 5;
    m_oView.SetNoSignalVisible(visible);
    if (!wasVisible && visible)
        ++m_iGlobalNoSignal;
    if (m_iCounterNoSignal > 50)
        m_bInitReaderPPP = true;
}

// A drop line every ten seconds says nothing of what was asked: the first one
// names the page and where to name another (a firewall may keep the default out).
void TfrmAirlume::ExplainConnectionCheckOnce()
{
    static std::atomic<bool> explained{false};
    if (explained.exchange(true))
        return;
    AddLog("Connection check: no answer from " + MaskStreamSecrets(ConnectionCheckUrl()) +
           " (or no network interface is up); " + kConnectionCheckKey + std::to_string(m_iInstance) +
           " in the settings, or AIRLUME_CONNECTION_CHECK_URL, names another page");
}

void TfrmAirlume::CheckConnection()
{
    // A probe page that never answers holds its caller for the probe's whole
    // time-out; off this thread the heartbeat keeps its period. One check at a
    // time: a cycle that finds the last one still running skips its own.
    if (m_bConnectionCheckRunning.exchange(true))
        return;
    try {
        StartTask([this] {
            try {
                if (!ConectadoInternet()) {
                    AddLogExt("Internet/Network connection drop detected!", ".LOG");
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
