#include "runtime/WriterRecovery.h"

#include "media/WriterDestinations.h"
#include "runtime/Abort.h"
#include "runtime/TaskPool.h"

namespace {

// Holds the program thread between two cycles while a file is cut on the UI
// thread, so the frames of the cut wait in the input's ring instead of being
// dropped; lets it go however the cut ends. A cut made by the program thread
// itself needs no hold.
class TCutHold {
public:
    TCutHold(IUiThread& ui, IPumpHold& pump) : pump_(ui.IsUiThread() ? &pump : nullptr)
    {
        if (pump_)
            pump_->HoldBetweenCycles();
    }
    ~TCutHold()
    {
        if (pump_)
            pump_->ReleaseHold();
    }
    TCutHold(const TCutHold&) = delete;
    TCutHold& operator=(const TCutHold&) = delete;

private:
    IPumpHold* pump_;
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

TWriterRecovery::TWriterRecovery(TBroadcast& broadcast, const TBroadcastParameters& params,
                                 const TPublisherSettings& settings, IClock& clock, ILog& log, TStatusView& view,
                                 IUiThread& ui, IStatusReport& status, IEndRequest& end, IPumpHold& pump)
    : broadcast_(broadcast), settings_(settings), clock_(clock), log_(log), view_(view), ui_(ui),
      status_(status), end_(end), pump_(pump), m_oLadder(params, settings, clock)
{
}

void TWriterRecovery::ForceNewFile()
{
    if (broadcast_.Sealed())
        return;
    TUnderWay cut(m_iCutsUnderWay);
    // A writer of several destinations cuts its recordings where they stand
    // and keeps its streams connected.
    if (std::string now, refusal; CutRecordingsInPlace(broadcast_.CurrentWriter(), now, refusal)) {
        view_.SetText(TLabel::Status1, now);
        log_.AddLog(refusal.empty() ? "ForceNewFile: " + now : "ForceNewFile: no new file: " + refusal);
        return;
    }
    TCutHold hold(ui_, pump_);
    broadcast_.m_bRestartingWriter = true;
    try {
        broadcast_.CloseWriterProgram();
    } catch (...) {
        broadcast_.EndWriterRestart();
        throw;
    }
    broadcast_.EndWriterRestart();
    if (!broadcast_.ReopenWriterProgram())
        return;
    // Only a file that was made is named; one that was not says why.
    if (const std::string refusal = broadcast_.OpenRefusal(); !refusal.empty())
        log_.AddLog("ForceNewFile: no new file: " + refusal);
    else
        log_.AddLog("ForceNewFile: " + view_.Text(TLabel::Status1));
}

void TWriterRecovery::TaskForceNewFile()
{
    TTaskPool::Instance().Start([this] {
        ui_.RunOnUiThreadAndWait([this] {
            try {
                ForceNewFile();
            } catch (...) {
                log_.AddLogTask(" FNF - ForceNewFile: " + CurrentErrorMessage());
            }
        });
    });
}

void TWriterRecovery::DoSoftRestart()
{
    if (broadcast_.Sealed())
        return;
    ++m_iSoftRestarts;
    TUnderWay restart(m_iRestartsUnderWay);
    // Run by the status thread between two of its health files: this one says so now.
    status_.WriteHealthFile();
    try {
        if (broadcast_.CurrentWriter())
            broadcast_.CloseWriterProgram();
        if (broadcast_.ReopenWriterProgram())
            log_.AddLogTask(" SRST - Streaming Restart PORC");
    } catch (...) {
    }
}

void TWriterRecovery::DoProcedimentoRestartWriter()
{
    if (broadcast_.Sealed())
        return;
    broadcast_.m_bRestartingWriter = true;
    ++m_iFullRestarts;
    TUnderWay restart(m_iRestartsUnderWay);
    status_.WriteHealthFile();
    try {
        // Frames already on their way to the writer get time to land.
        ui_.DelayWithMessages(500);
        m_oLadder.NoteFullRestartBegun();
        try {
            broadcast_.CloseWriterProgram();
        } catch (...) {
            log_.AddLogTask(" DWC - Error: " + CurrentErrorMessage());
        }
        if (broadcast_.Sealed())
            return;  // the end has the writers now and keeps the flag raised
        if (settings_.m_bReiniciarClasses) {
            const int previous = broadcast_.m_iIndexWriter;
            const int next = previous + 1 > 10 ? 1 : previous + 1;
            broadcast_.CreateWriterProgram(next);
            broadcast_.m_iIndexWriter = next;
            broadcast_.ReleaseWriterProgram(previous);
        }
        if (!broadcast_.ReopenWriterProgram())
            return;
        status_.ZeroStatisticsBaselines();
        log_.AddLogTask(" PROC Restart Writer " + std::to_string(broadcast_.m_iIndexWriter.load()));
    } catch (...) {
        log_.AddLogTask(" DRW - Error: " + CurrentErrorMessage());
    }
    try {
        TTaskPool::Instance().Start([this] {
            clock_.SleepMs(1000);
            broadcast_.EndWriterRestart();
        });
    } catch (...) {
        log_.AddLogTask(" DRW2 - Error: " + CurrentErrorMessage());
    }
}

void TWriterRecovery::OnErrorWriterProgram(bool bKeepThreads)
{
    end_.RequestEnd(bKeepThreads ? EEndCause::WriterErrorKeepThreads : EEndCause::WriterError);
    throw EAbort();
}

void TWriterRecovery::CheckWriterStall(int64_t frameCount)
{
    const TStallDecision decision = m_oLadder.CheckStall(frameCount, broadcast_.m_bRestartingWriter);
    try {
        if (decision.softRestart)
            DoSoftRestart();
        if (decision.full == TStallDecision::EFull::GiveUp)
            OnErrorWriterProgram(true);
        if (decision.full == TStallDecision::EFull::Restart)
            DoProcedimentoRestartWriter();
    } catch (...) {
        log_.AddLogTask(" STP3 - StreamProps: " + CurrentErrorMessage());
    }
}
