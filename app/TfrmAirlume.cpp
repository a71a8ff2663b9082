// The main object's life: the window, the tray, the timers, and the ways other
// threads reach the UI thread.
#include "app/TfrmAirlume.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <unistd.h>

#include "runtime/TaskPool.h"
#include "settings/SaveDesktop.h"

TfrmAirlume* frmAirlume = nullptr;

class TPreviewPanel : public QWidget {
public:
    explicit TPreviewPanel(QWidget* parent) : QWidget(parent)
    {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
        setEnabled(false);
    }
};

namespace {

// A plain red "on air" dot; the window and the tray share it.
QIcon AppIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(200, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 24, 24);
    return QIcon(pixmap);
}

} // namespace

TfrmAirlume::TfrmAirlume(QWidget* parent)
    : QWidget(parent), m_pClock(&SystemClock()), m_pSaveDesktop(std::make_unique<TSaveDesktop>())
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

void TfrmAirlume::BuildWindow()
{
    setWindowTitle("Ambrelo Airlume v1.0");
    setFixedSize(566, 398);
    setWindowIcon(AppIcon());
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    panelPreview = new TPreviewPanel(this);
    panelPreview->setGeometry(8, 18, 550, 311);

    struct Place { TLabel label; int x, y, w, h; };
    const Place places[] = {
        {TLabel::Status1, 36, 334, 440, 13},        {TLabel::Status2, 36, 346, 440, 13},
        {TLabel::Status3, 36, 358, 440, 13},        {TLabel::TempoAtivo, 12, 1, 141, 13},
        {TLabel::PercentualEncoding, 156, 379, 40, 11},
        {TLabel::PercentualFramesDrop, 352, 379, 40, 11},
        {TLabel::FinishOutFormat, 420, 379, 79, 11},
    };
    for (const Place& place : places) {
        auto* label = new QLabel(this);
        label->setGeometry(place.x, place.y, place.w, place.h);
        m_aLabels[static_cast<size_t>(place.label)] = label;
    }
    m_aLabels[static_cast<size_t>(TLabel::FinishOutFormat)]->setAlignment(Qt::AlignRight);
    auto* encoding = new QLabel("Encoding: ", this);
    encoding->setGeometry(33, 379, 50, 11);
    auto* drop = new QLabel("Internal Drop:", this);
    drop->setGeometry(206, 379, 71, 11);
    auto* noSignal = new QLabel(" SEM SINAL ", this);
    noSignal->setGeometry(383, 379, 57, 11);
    noSignal->setStyleSheet("color: white; background: red;");
    noSignal->hide();
    m_aLabels[static_cast<size_t>(TLabel::Count)] = noSignal;

    for (int i = 0; i < 2; ++i) {
        auto* frame = new QWidget(this);
        frame->setGeometry(i == 0 ? 85 : 282, 377, 67, 14);
        frame->setStyleSheet("background: rgb(215,215,215); border: 1px solid silver;");
        m_aGauges[i] = new QWidget(frame);
        m_aGauges[i]->setGeometry(1, 1, 0, 12);
    }

    // Worker threads write the view; the window repaints from it on this thread.
    auto pending = std::make_shared<std::atomic<bool>>(false);
    m_oView.SetOnChange([this, pending] {
        if (pending->exchange(true))
            return;
        QMetaObject::invokeMethod(this, [this, pending] {
            pending->store(false);
            for (size_t i = 0; i < static_cast<size_t>(TLabel::Count); ++i) {
                if (i == static_cast<size_t>(TLabel::Caption))
                    setWindowTitle(QString::fromStdString(m_oView.Text(TLabel::Caption)));
                else if (m_aLabels[i])
                    m_aLabels[i]->setText(QString::fromStdString(m_oView.Text(static_cast<TLabel>(i))));
            }
            m_aLabels[static_cast<size_t>(TLabel::Count)]->setVisible(m_oView.NoSignalVisible());
            for (int g = 0; g < 2; ++g) {
                TGauge gauge = m_oView.Gauge(g);
                m_aGauges[g]->setFixedWidth(std::max(0, std::min(gauge.width, 65)));
                m_aGauges[g]->setStyleSheet(QString("background: #%1;").arg(gauge.color, 6, 16, QChar('0')));
            }
        }, Qt::QueuedConnection);
    });
}

void TfrmAirlume::BuildTray()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->addAction("Restaurar", this, [this] { RestoreFromTray(); });
    PopupMenu1->addAction("Finalizar...", this, [this] { Finalizar1Click(); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(mapToGlobal(at)); });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;  // no tray: the window simply stays hidden
    JvTrayIcon1 = new QSystemTrayIcon(AppIcon(), this);
    JvTrayIcon1->setContextMenu(PopupMenu1);
    connect(JvTrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            RestoreFromTray();
    });
}

void TfrmAirlume::HideToTray()
{
    hide();
    if (JvTrayIcon1)
        JvTrayIcon1->show();
}

void TfrmAirlume::RestoreFromTray()
{
    show();
    if (JvTrayIcon1)
        JvTrayIcon1->hide();
}

void TfrmAirlume::closeEvent(QCloseEvent* event)
{
    // Closing the window never ends the broadcast: it goes back to the tray.
    event->ignore();
    HideToTray();
}

void TfrmAirlume::showEvent(QShowEvent* event)
{
    m_bWindowShown = true;
    QWidget::showEvent(event);
}

void TfrmAirlume::hideEvent(QHideEvent* event)
{
    m_bWindowShown = false;
    QWidget::hideEvent(event);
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
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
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

MWindowHandle TfrmAirlume::PreviewWindowHandle()
{
    return static_cast<MWindowHandle>(panelPreview->winId());
}
