// Every way a broadcast ends. Each path closes the writers before anything can
// kill the process, and each ends with the process terminating itself.
#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <csignal>

#include "app/TfrmAirlume.h"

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

void TfrmAirlume::StopThreads()
{
    ThreadStatus.SetEnabled(false);
    ThreadProgram.SetEnabled(false);
}

void TfrmAirlume::TerminateSelf()
{
    Guarded([this] { RemoveControlFiles(); });
    Guarded([this] { WriteEndedHealthFile(0); });
    Guarded([this] { m_oProcessExit.terminate(0); });
}

void TfrmAirlume::DoFinishPublisher()
{
    BeginShutdown();
    Guarded([this] {
        if (JvTrayIcon1)
            JvTrayIcon1->hide();
    });
    Guarded([this] { StopThreads(); });
    Guarded([this] { FinishFacebookVideo(m_bForceDelete); });
    // The recording is finished before the last safety net is armed, so the
    // kill can never cut a file that is being closed.
    Guarded([this] {
        m_bRestartingWriter = true;
        CloseWriterProgram();
    });
    Guarded([this] { ForceTerminate(); });
    Guarded([this] { SwitchForceTimerOn(); });
    Guarded([this] { FormDestroy(); });
    TerminateSelf();
}

void TfrmAirlume::DoFinishApplication()
{
    BeginShutdown();
    StopThreads();
    FinishFacebookVideo(m_bForceDelete);
    SwitchForceTimerOn();
    RequestApplicationTerminate();
}

void TfrmAirlume::TaskFinishAL()
{
    StartTask([this] {
        RunOnUiThreadAndWait([this] {
            m_bShutDown = true;
            BeginShutdown();
            CloseWriterProgram();
            DoFinishApplication();
        });
    });
}

void TfrmAirlume::TaskFinsishPublisher()
{
    StartTask([this] {
        AddLogExt("Sink Inactive 15 retries - Terminating to delete FB Video", ".log");
        AddLogExt("Send finish signal...", ".log");
        DoFinishApplication();
    });
}

void TfrmAirlume::ForceTerminate()
{
    StartTask([this] {
        Clock().SleepMs(3500);
        RemoveControlFiles();
        WriteEndedHealthFile(128 + SIGKILL);  // as a shell gives a process killed by SIGKILL
        m_oProcessExit.kill();
    });
}

void TfrmAirlume::FormDestroy()
{
    // Every end passes here, the inline finishes of other paths too: a terminate
    // request during these waits must not start a finish of its own.
    Guarded([this] { BeginShutdown(); });
    Guarded([this] { m_bRestartingWriter = true; });
    Guarded([this] { CloseWriterProgram(); });
    Guarded([this] { AddLog("Airlume Shutdown"); });
    Guarded([this] {
        if (m_pLivePreviewP)
            m_pLivePreviewP->CloseInput();
    });
    Guarded([this] { DelayWithMessages(1000); });
    for (int i = 1; i <= 10; ++i)
        Guarded([this, i] { SetWriterAt(i, nullptr); });
    Guarded([this] { m_pPreviewProgram.reset(); });
    Guarded([this] { DelayWithMessages(1000); });
    Guarded([this] { SwitchForceTimerOn(); });
    Guarded([this] { DelayWithMessages(1000); });
    TerminateSelf();
}

void TfrmAirlume::Finalizar1Click()
{
    auto answer = QMessageBox::question(this, "Airlume", "Deseja mesmo finalizar a execução do sistema?",
                                        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        DoFinishApplication();
}

void TfrmAirlume::TimerHorarioFinalizarTimer()
{
    if (Clock().Now() < m_dFinishAirlume)
        return;
    AddLog("Airlume ended by time: " + FormatDateTime("dd/mm/yyyy - hh:nn:ss", m_dFinishAirlume));
    SetEndTimerOn(false);
    DoFinishPublisher();
}

void TfrmAirlume::TimerForceFinalizarTimer()
{
    TerminateSelf();
}

void TfrmAirlume::DelayWithMessages(int ms)
{
    // Waits while the UI thread goes on serving timers, control requests and
    // hand-overs from other threads; off the UI thread it is a plain wait. The
    // time is the program's clock, so a simulated clock runs the waits at once.
    if (QThread::currentThread() != thread()) {
        Clock().SleepMs(ms);
        return;
    }
    constexpr int kSliceMs = 10;
    const uint32_t start = Clock().TickMs();
    for (uint32_t waited = 0; waited < static_cast<uint32_t>(std::max(ms, 0)); waited = Clock().TickMs() - start) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        Clock().SleepMs(std::min<int>(kSliceMs, ms - static_cast<int>(waited)));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
