// Keeping the output alive: new files, soft and full writer restarts, giving up.
#include <QThread>

#include <chrono>
#include <thread>

#include "app/TfrmAirlume.h"
#include "media/SecretMask.h"
#include "media/WriterDestinations.h"
#include "runtime/Abort.h"

namespace {

// Holds the program thread between two cycles while a file is cut on the UI
// thread, so the frames of the cut wait in the input's ring instead of being
// dropped; lets it go however the cut ends. A cut made by the program thread
// itself needs no hold. A cycle that does not come to its end in time (a writer
// that will not take its frame) is not waited for longer.
class TCutHold {
public:
    explicit TCutHold(TfrmAirlume& form) : form_(form)
    {
        if (QThread::currentThread() != form.thread())
            return;
        form.m_bCutHeld = false;
        form.m_bCuttingFile = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!form.m_bCutHeld && form.ThreadProgram.Enabled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TCutHold()
    {
        form_.m_bCuttingFile = false;
        form_.m_bCutHeld = false;
    }
    TCutHold(const TCutHold&) = delete;
    TCutHold& operator=(const TCutHold&) = delete;

private:
    TfrmAirlume& form_;
};

// Counts a cut or a restart as under way for as long as it runs, so the
// health file names it.
class TUnderWay {
public:
    explicit TUnderWay(std::atomic<int>& count) : count_(count) { ++count_; }
    ~TUnderWay() { --count_; }
    TUnderWay(const TUnderWay&) = delete;
    TUnderWay& operator=(const TUnderWay&) = delete;

private:
    std::atomic<int>& count_;
};

} // namespace

void TfrmAirlume::BeginShutdown()
{
    {
        std::lock_guard lock(m_oReopenMutex);
        m_bShutdownBegun = true;
    }
    // The status thread stops with the end: this is the supervisors' last word
    // that the broadcast is ending, not running.
    WriteHealthFile();
}

bool TfrmAirlume::ReopenWriterProgram()
{
    std::lock_guard lock(m_oReopenMutex);
    if (m_bShutdownBegun)
        return false;
    OpenWriterProgram(true);
    return true;
}

// The shutdown raises the restart flag for good; a restart ending after it
// must not lower it again.
void TfrmAirlume::EndWriterRestart()
{
    std::lock_guard lock(m_oReopenMutex);
    if (!m_bShutdownBegun)
        m_bRestartingWriter = false;
}

void TfrmAirlume::ForceNewFile()
{
    if (m_bShutdownBegun)
        return;
    TUnderWay cut(m_iCutsUnderWay);
    // A writer of several destinations cuts its recordings where they stand
    // and keeps its streams connected.
    if (std::string now, refusal; CutRecordingsInPlace(CurrentWriter(), now, refusal)) {
        m_oView.SetText(TLabel::Status1, now);
        AddLog(refusal.empty() ? "ForceNewFile: " + now : "ForceNewFile: no new file: " + refusal);
        return;
    }
    TCutHold hold(*this);
    m_bRestartingWriter = true;
    try {
        CloseWriterProgram();
    } catch (...) {
        EndWriterRestart();
        throw;
    }
    EndWriterRestart();
    if (!ReopenWriterProgram())
        return;
    // Only a file that was made is named; one that was not says why.
    if (const std::string refusal = OpenRefusal(); !refusal.empty())
        AddLog("ForceNewFile: no new file: " + refusal);
    else
        AddLog("ForceNewFile: " + m_oView.Text(TLabel::Status1));
}

void TfrmAirlume::TaskForceNewFile()
{
    StartTask([this] {
        RunOnUiThreadAndWait([this] {
            try {
                ForceNewFile();
            } catch (...) {
                AddLogTask(" FNF - ForceNewFile: " + CurrentErrorMessage());
            }
        });
    });
}

void TfrmAirlume::DoSoftRestart()
{
    if (m_bShutdownBegun)
        return;
    ++m_iSoftRestarts;
    TUnderWay restart(m_iRestartsUnderWay);
    // Run by the status thread between two of its health files: this one says so now.
    WriteHealthFile();
    try {
        if (CurrentWriter())
            CloseWriterProgram();
        if (ReopenWriterProgram())
            AddLogTask(" SRST - Streaming Restart PORC");
    } catch (...) {
    }
}

void TfrmAirlume::DoProcedimentoRestartWriter()
{
    if (m_bShutdownBegun)
        return;
    m_bRestartingWriter = true;
    ++m_iFullRestarts;
    TUnderWay restart(m_iRestartsUnderWay);
    WriteHealthFile();
    try {
        // Frames already on their way to the writer get time to land.
        DelayWithMessages(500);
        m_dLastProcedimentoRestartWriter = Clock().Now();
        try {
            CloseWriterProgram();
        } catch (...) {
            AddLogTask(" DWC - Error: " + CurrentErrorMessage());
        }
        if (m_bShutdownBegun)
            return;  // the end has the writers now and keeps the flag raised
        if (m_bReiniciarClasses) {
            const int previous = m_iIndexWriter;
            const int next = previous + 1 > 10 ? 1 : previous + 1;
            CreateWriterProgram(next);
            m_iIndexWriter = next;
            ReleaseWriterProgram(previous);
        }
        if (!ReopenWriterProgram())
            return;
        m_iLastTotal = 0;
        m_iLastBreaks = 0;
        m_iLastDrop = 0;
        AddLogTask(" PROC Restart Writer " + std::to_string(m_iIndexWriter.load()));
    } catch (...) {
        AddLogTask(" DRW - Error: " + CurrentErrorMessage());
    }
    try {
        StartTask([this] {
            Clock().SleepMs(1000);
            EndWriterRestart();
        });
    } catch (...) {
        AddLogTask(" DRW2 - Error: " + CurrentErrorMessage());
    }
}

void TfrmAirlume::OnErrorWriterProgram(bool bKeepThreads)
{
    BeginShutdown();
    if (!bKeepThreads)
        ThreadStatus.SetEnabled(false);
    NoteError("The writer did not recover; the broadcast ends");
    WriteStatusFile("ERRO");
    if (!bKeepThreads)
        StopThreads();
    AddLog("OnErrorWriterProgram Event");
    FinishFacebookVideo(m_bForceDelete);
    SwitchForceTimerOn();
    RequestApplicationTerminate();
    throw EAbort();
}

void TfrmAirlume::CheckWriterStall(int64_t frameCount)
{
    if (m_bIgnoreRestartWriter)
        return;
    const double spacing = (m_sTipo == "FACEBOOK" ? 20 : 10) * kOneSecond;
    bool failed = false;
    if (frameCount == m_iLastTotFrames && m_iInstance > 0) {
        try {
            const TDateTime now = Clock().Now();
            const bool pastGrace = now - m_dStartedApp >= 15 * kOneSecond;
            const bool pastSpacing = now - m_dLastProcedimentoRestartWriter >= spacing;
            if (pastGrace && pastSpacing && !m_bRestartingWriter) {
                const int stalled = ++m_iLastTotFramesErrorCount;
                if (stalled == 5 || stalled == 10)
                    DoSoftRestart();
                if (stalled > m_iLastTotFramesErrorLimit) {
                    m_iLastTotFramesErrorCount = 0;
                    if (++m_iRestartWriterCount > 10) {
                        m_iRestartWriterCount = 0;
                        OnErrorWriterProgram(true);
                    } else {
                        m_iLastTotFrames = 0;
                        DoProcedimentoRestartWriter();
                    }
                }
            }
        } catch (...) {
            AddLogTask(" STP3 - StreamProps: " + CurrentErrorMessage());
            failed = true;
        }
    }
    // Also true right after a full restart, which zeroed the last count: a frozen
    // count above 50 then clears the full-restart count at once.
    if (!failed && frameCount != m_iLastTotFrames) {
        m_iLastTotFramesErrorCount = 0;
        if (frameCount > 50)
            m_iRestartWriterCount = 0;
    }
    m_iLastTotFrames = frameCount;
}
