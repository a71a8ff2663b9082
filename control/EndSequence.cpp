#include "control/EndSequence.h"

#include <csignal>

#include "runtime/TaskPool.h"

namespace {

template <class Fn>
void Guarded(Fn&& fn)
{
    try {
        fn();
    } catch (...) {
        // Each finishing step is on its own: a failure is skipped and the end goes on.
    }
}

} // namespace

TEndSequence::TEndSequence(const TBroadcastParameters& params, TBroadcast& broadcast, TMediaObjects& media,
                           TVrThread& threadProgram, TVrThread& threadStatus, IStatusReport& status,
                           TFacebookFinish& facebook, IUiThread& ui, IEndingWindow& window, IClock& clock,
                           ILog& log)
    : params_(params), broadcast_(broadcast), media_(media), threadProgram_(threadProgram),
      threadStatus_(threadStatus), status_(status), facebook_(facebook), ui_(ui), window_(window), clock_(clock),
      log_(log)
{
}

void TEndSequence::RequestEnd(EEndCause cause)
{
    if (cause == EEndCause::Replaced) {
        // A hand-over, not an end: the new publisher goes on with the stream.
        TerminateSelf(1);
        return;
    }
    if (cause == EEndCause::MainLoopEnded) {
        // The second half of a soft end; or a loop that ended for no cause of ours.
        if (Decide(cause))
            BeginShutdown();
        DestroySteps();
        return;
    }
    if (!Decide(cause))
        return;
    BeginShutdown();
    switch (cause) {
    case EEndCause::ScheduledEnd:
        log_.AddLog("Airlume ended by time: " + FormatDateTime("dd/mm/yyyy - hh:nn:ss", params_.m_dFinishAirlume));
        HardFinish();
        break;
    case EEndCause::TerminateRequest:
        log_.AddLog("Airlume Terminate Signal");
        if (params_.m_iInstance == 0)
            FinishOnUiThread();
        else
            HardFinish();
        break;
    case EEndCause::HardFinish:
        HardFinish();
        break;
    case EEndCause::SoftFinish:
    case EEndCause::MissingParameters:
        SoftFinish();
        break;
    case EEndCause::TerminateOnUiThread:
        FinishOnUiThread();
        break;
    case EEndCause::DeadInput:
        TTaskPool::Instance().Start([this] {
            log_.AddLogExt("Sink Inactive 15 retries - Terminating to delete FB Video", ".log");
            log_.AddLogExt("Send finish signal...", ".log");
            SoftFinish();
        });
        break;
    case EEndCause::WriterError:
    case EEndCause::WriterErrorKeepThreads:
        WriterErrorFinish(cause == EEndCause::WriterErrorKeepThreads);
        break;
    case EEndCause::NoMediaObjects:
        // No thread ever started: the main loop ends, then the destroy steps.
        window_.RequestApplicationTerminate();
        break;
    case EEndCause::MainLoopEnded:
    case EEndCause::Replaced:
        break;
    }
}

bool TEndSequence::Decide(EEndCause cause)
{
    if (m_bEndBegun.exchange(true))
        return false;
    m_iExitCode = ExitCodeFor(cause);
    return true;
}

void TEndSequence::BeginShutdown()
{
    ++m_iShutdownsBegun;
    // From here on no restart or reopen of the writer starts or completes.
    broadcast_.Seal();
    // The status thread stops with the end: this is the supervisors' last word
    // that the broadcast is ending, not running.
    status_.WriteHealthFile();
}

void TEndSequence::HardFinish()
{
    Guarded([this] { window_.SwitchTrayIconOff(); });
    Guarded([this] { StopThreads(); });
    Guarded([this] { facebook_.FinishFacebookVideo(params_.m_bForceDelete); });
    // The recording is finished before the last safety net is armed, so the
    // kill can never cut a file that is being closed.
    Guarded([this] {
        broadcast_.m_bRestartingWriter = true;
        broadcast_.CloseWriterProgram();
    });
    Guarded([this] { ForceTerminate(); });
    Guarded([this] { window_.SwitchForceTimerOn(); });
    Guarded([this] { DestroySteps(); });
    TerminateSelf();
}

void TEndSequence::SoftFinish()
{
    StopThreads();
    facebook_.FinishFacebookVideo(params_.m_bForceDelete);
    window_.SwitchForceTimerOn();
    window_.RequestApplicationTerminate();
}

void TEndSequence::FinishOnUiThread()
{
    TTaskPool::Instance().Start([this] {
        ui_.RunOnUiThreadAndWait([this] {
            m_bShutDown = true;
            broadcast_.CloseWriterProgram();
            SoftFinish();
        });
    });
}

void TEndSequence::WriterErrorFinish(bool keepThreads)
{
    if (!keepThreads)
        threadStatus_.SetEnabled(false);
    log_.NoteError("The writer did not recover; the broadcast ends");
    status_.WriteStatusFile("ERRO");
    if (!keepThreads)
        StopThreads();
    log_.AddLog("OnErrorWriterProgram Event");
    facebook_.FinishFacebookVideo(params_.m_bForceDelete);
    window_.SwitchForceTimerOn();
    window_.RequestApplicationTerminate();
}

void TEndSequence::DestroySteps()
{
    if (m_bDestroyed.exchange(true))
        return;
    Guarded([this] { broadcast_.m_bRestartingWriter = true; });
    Guarded([this] { broadcast_.CloseWriterProgram(); });
    Guarded([this] { log_.AddLog("Airlume Shutdown"); });
    Guarded([this] {
        if (media_.m_pLivePreviewP)
            media_.m_pLivePreviewP->CloseInput();
    });
    Guarded([this] { ui_.DelayWithMessages(1000); });
    for (int i = 1; i <= 10; ++i)
        Guarded([this, i] { broadcast_.SetWriterAt(i, nullptr); });
    Guarded([this] { media_.m_pPreviewProgram.reset(); });
    Guarded([this] { ui_.DelayWithMessages(1000); });
    Guarded([this] { window_.SwitchForceTimerOn(); });
    Guarded([this] { ui_.DelayWithMessages(1000); });
    TerminateSelf();
}

void TEndSequence::StopThreads()
{
    threadStatus_.SetEnabled(false);
    threadProgram_.SetEnabled(false);
}

void TEndSequence::TerminateSelf(int exitCode)
{
    if (exitCode == kCodeOfTheCause)
        exitCode = m_iExitCode.load();
    Guarded([this] {
        if (m_fOnLeave)
            m_fOnLeave();
    });
    Guarded([this, exitCode] { status_.WriteEndedHealthFile(exitCode); });
    Guarded([this, exitCode] { m_oProcessExit.terminate(exitCode); });
}

void TEndSequence::ForceTerminate()
{
    TTaskPool::Instance().Start([this] {
        clock_.SleepMs(3500);
        if (m_fOnLeave)
            m_fOnLeave();
        status_.WriteEndedHealthFile(128 + SIGKILL);  // as a shell gives a process killed by SIGKILL
        m_oProcessExit.kill();
    });
}
