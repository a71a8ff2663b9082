// The main object's life: the parts wired together, the window, the tray, the
// timers, and the ways other threads reach the main loop.
#include "app/TfrmAirlume.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Application.h"
#include "diagnostics/Utilitario.h"
#include "forms/MainForm.h"
#include "runtime/TaskPool.h"
#include "settings/SaveDesktop.h"

TfrmAirlume* frmAirlume = nullptr;

namespace {

void StartPoolTask(std::function<void()> task)
{
    TTaskPool::Instance().Start(std::move(task));
}

bool DebugInfoFilePresent()
{
    const std::string path = ExecutableDir() + ExecutableName() + ".jdbg";
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

} // namespace

TfrmAirlume::TfrmAirlume(QWidget* parent)
    : QWidget(parent),
      m_pSaveDesktop(std::make_unique<TSaveDesktop>()),
      m_oUi(*this, m_oClock),
      m_oLog(m_oParams.m_iInstance, m_oClock, StartPoolTask),
      m_oBroadcast(m_oParams, m_oSettings, m_oClock, m_oLog, m_oView),
      m_oRecovery(m_oBroadcast, m_oParams, m_oSettings, m_oClock, m_oLog, m_oView, m_oUi, m_oReporter, m_oEnd,
                  m_oPump),
      m_oPump(m_oMedia, m_oBroadcast, m_oRecovery, m_oParams, m_oSettings, m_oClock, m_oLog, *this, m_oEnd),
      m_oReporter(m_oBroadcast, m_oRecovery, m_oPump, m_oParams, m_oClock, m_oLog, m_oView, *this, m_oEnd),
      m_oFacebook(m_oParams, m_oLog, m_oUi),
      m_oEnd(m_oParams, m_oBroadcast, m_oMedia, m_oPump.ThreadProgram, m_oReporter.ThreadStatus, m_oReporter,
             m_oFacebook, m_oUi, *this, m_oClock, m_oLog),
      m_oEndpoint(m_oParams, m_oClock, m_oLog, m_oView, *this, m_oEnd, m_oRecovery),
      m_pControls(std::make_unique<TMainFormControls>())
{
    m_oEnd.SetProcessExit({[](int code) { _exit(code); }, [] { kill(getpid(), SIGKILL); }});
    m_oEnd.SetOnLeave([this] { m_oEndpoint.RemoveControlFiles(); });

    // The store as the form lays it out: section "Config", INI file in the user folder.
    m_pSaveDesktop->SetRegDiretorio("Config");
    m_pSaveDesktop->SetHKey(hkLocalMachine);
    m_pSaveDesktop->SetStyle(toIniFile);
    m_pSaveDesktop->SetStoreIni(toUserSettingsFolder);

    BuildWindow();
    BuildTray();

    TimerForceFinalizar = new QTimer(this);
    TimerForceFinalizar->setInterval(5000);
    connect(TimerForceFinalizar, &QTimer::timeout, this, [this] { TimerForceFinalizarTimer(); });
    TimerHorarioFinalizar = new QTimer(this);
    TimerHorarioFinalizar->setInterval(1000);
    connect(TimerHorarioFinalizar, &QTimer::timeout, this, [this] { TimerHorarioFinalizarTimer(); });
}

TfrmAirlume::~TfrmAirlume()
{
    RemoveMediaLog();
    m_oPump.ThreadProgram.SetEnabled(false);
    m_oReporter.ThreadStatus.SetEnabled(false);
    m_oPump.ThreadProgram.WaitIdle(5000);
    m_oReporter.ThreadStatus.WaitIdle(5000);
    m_oView.SetOnChange(nullptr);
    WaitForTasks(5000);
    if (frmAirlume == this)
        frmAirlume = nullptr;
}

bool TfrmAirlume::WaitForTasks(int timeoutMs)
{
    return TTaskPool::Instance().WaitIdle(timeoutMs);
}

void TfrmAirlume::InstallMediaLog()
{
    SetMediaLogSink(m_oLog.EngineSink());
}

void TfrmAirlume::RemoveMediaLog()
{
    if (!m_oLog.EngineSinkGiven())
        return;
    SetMediaLogSink(nullptr);
    m_oLog.DetachEngineSink();
}

void TfrmAirlume::HandleAppException(const std::exception*)
{
    if (DebugInfoFilePresent())
        m_oLog.LogExceptionStack();
}

void TfrmAirlume::RequestApplicationTerminate()
{
    m_bAppTerminateRequested = true;
    // exit(), not quit(): quit() first asks every shown window to close, and
    // the main window refuses (closing it only puts it away), so with the
    // window up the loop would go on and the end steps would never run. The
    // end never waits for a window's consent; dialogs open at the time end
    // with the loop. Outside the main loop there is nothing to leave, and
    // exit() would make every later loop (a dialog's) return at once.
    QMetaObject::invokeMethod(qApp, [] {
        if (TAirlumeApplication::MainLoopRunning())
            QCoreApplication::exit(0);
    }, Qt::QueuedConnection);
}

void TfrmAirlume::SwitchForceTimerOn()
{
    // Switching it on again does not restart the interval.
    if (m_bForceTimerOn.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] { TimerForceFinalizar->start(); }, Qt::QueuedConnection);
}

void TfrmAirlume::SwitchTrayIconOff()
{
    if (JvTrayIcon1)
        JvTrayIcon1->hide();
}

void TfrmAirlume::SetEndTimerOn(bool on)
{
    m_bEndTimerOn = on;
    QMetaObject::invokeMethod(this, [this, on] {
        if (on)
            TimerHorarioFinalizar->start();
        else
            TimerHorarioFinalizar->stop();
    }, Qt::QueuedConnection);
}

void TfrmAirlume::TimerHorarioFinalizarTimer()
{
    if (Clock().Now() < m_oParams.m_dFinishAirlume)
        return;
    SetEndTimerOn(false);
    m_oEnd.RequestEnd(EEndCause::ScheduledEnd);
}

void TfrmAirlume::TimerForceFinalizarTimer()
{
    m_oEnd.TerminateSelf();
}
