// The main object's life: the window, the tray, the timers, and the ways other
// threads reach the UI thread.
#include "app/TfrmAirlume.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <unistd.h>

#include "app/Application.h"
#include "forms/MainForm.h"
#include "runtime/TaskPool.h"
#include "settings/SaveDesktop.h"

TfrmAirlume* frmAirlume = nullptr;

TfrmAirlume::TfrmAirlume(QWidget* parent)
    : QWidget(parent), m_pClock(&SystemClock()), m_pSaveDesktop(std::make_unique<TSaveDesktop>()),
      m_pControls(std::make_unique<TMainFormControls>())
{
    m_oProcessExit.terminate = [](int code) { _exit(code); };
    m_oProcessExit.kill = [] { kill(getpid(), SIGKILL); };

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

    ThreadProgram.SetOnExecute([this](TVrThread& t) { ThreadProgramExecute(t); });
    ThreadStatus.SetOnExecute([this](TVrThread& t) { ThreadStatusExecute(t); });
}

TfrmAirlume::~TfrmAirlume()
{
    RemoveMediaLog();
    ThreadProgram.SetEnabled(false);
    ThreadStatus.SetEnabled(false);
    ThreadProgram.WaitIdle(5000);
    ThreadStatus.WaitIdle(5000);
    m_oView.SetOnChange(nullptr);
    WaitForTasks(5000);
    if (frmAirlume == this)
        frmAirlume = nullptr;
}

void TfrmAirlume::RunOnUiThread(std::function<void()> fn)
{
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void TfrmAirlume::RunOnUiThreadAndWait(std::function<void()> fn)
{
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(fn), Qt::BlockingQueuedConnection);
}

void TfrmAirlume::StartTask(std::function<void()> fn)
{
    TTaskPool::Instance().Start(std::move(fn));
}

bool TfrmAirlume::WaitForTasks(int timeoutMs)
{
    return TTaskPool::Instance().WaitIdle(timeoutMs);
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

M_AV_PROPS TfrmAirlume::AVProps() const
{
    std::lock_guard lock(m_oAVPropsMutex);
    return m_AVProps;
}

void TfrmAirlume::SetAVProps(const M_AV_PROPS& props)
{
    std::lock_guard lock(m_oAVPropsMutex);
    m_AVProps = props;
}

IMFWriterPtr TfrmAirlume::WriterAt(int index) const
{
    std::lock_guard lock(m_oWritersMutex);
    if (index < 1 || index > 10)
        return nullptr;
    return m_pWriterProgram[static_cast<size_t>(index)];
}

void TfrmAirlume::SetWriterAt(int index, IMFWriterPtr writer)
{
    IMFWriterPtr old;
    {
        std::lock_guard lock(m_oWritersMutex);
        if (index < 1 || index > 10)
            return;
        old = std::exchange(m_pWriterProgram[static_cast<size_t>(index)], std::move(writer));
    }
    // The old writer may finish its output here; that must not hold the slot lock.
    old.reset();
}

void TfrmAirlume::ModifyAVProps(const std::function<void(M_AV_PROPS&)>& change)
{
    std::lock_guard lock(m_oAVPropsMutex);
    change(m_AVProps);
}
