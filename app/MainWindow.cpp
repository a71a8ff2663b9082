// The main window: its controls bound to the main object's handlers, the tray
// icon, and the repaint from the status view. Worker threads never reach a
// widget; they write the view, and the window follows it here.
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QWindow>

#include "app/TfrmAirlume.h"
#include "forms/FormArt.h"
#include "forms/MainForm.h"

namespace {

// A handler's error goes to the program's error report, as one from the main loop would.
template <class Handler>
auto Guarded(TfrmAirlume* form, Handler handler)
{
    return [form, handler] {
        try {
            (form->*handler)();
        } catch (const std::exception& e) {
            form->HandleAppException(&e);
        } catch (...) {
            form->HandleAppException(nullptr);
        }
    };
}

} // namespace

void TfrmAirlume::BuildWindow()
{
    BuildMainForm(*this, *m_pControls);
    BindWindow();
    // Centred while nothing has made the native window yet: moving a made but
    // unmapped window loses the minimized start under some window managers.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Worker threads write the view; one queued repaint at a time follows it.
    auto pending = std::make_shared<std::atomic<bool>>(false);
    m_oView.SetOnChange([this, pending] {
        if (pending->exchange(true))
            return;
        QMetaObject::invokeMethod(this, [this, pending] {
            pending->store(false);
            RepaintFromView();
        }, Qt::QueuedConnection);
    });
}

void TfrmAirlume::BindWindow()
{
    TMainFormControls& c = *m_pControls;
    connect(c.panelPreview, &TPreviewPanel::resized, this, Guarded(this, &TfrmAirlume::panelPreviewResize));
    connect(c.CheckBoxVideo, &QCheckBox::clicked, this, Guarded(this, &TfrmAirlume::CheckBoxVideoClick));
    connect(c.CheckBoxAudio, &QCheckBox::clicked, this, Guarded(this, &TfrmAirlume::CheckBoxVideoClick));
    connect(c.trackBarVolume, &QSlider::valueChanged, this, Guarded(this, &TfrmAirlume::trackBarVolumeChange));
    connect(c.lbFinishOutFormat, &TClickLabel::doubleClicked, this,
            Guarded(this, &TfrmAirlume::lbFinishOutFormatDblClick));
    connect(c.lbNoSignal, &TClickLabel::doubleClicked, this, Guarded(this, &TfrmAirlume::lbFinishOutFormatDblClick));
    connect(c.lbEncoding, &TClickLabel::doubleClicked, this, Guarded(this, &TfrmAirlume::lbEncodingDblClick));
    for (int i = 0; i < static_cast<int>(TIcon::Count); ++i) {
        TClickLabel* image = c.Image(static_cast<TIcon>(i));
        connect(image, &TClickLabel::doubleClicked, this, Guarded(this, &TfrmAirlume::ImgRecordDblClick));
        connect(image, &QWidget::customContextMenuRequested, this,
                [&c, image](const QPoint& at) { c.PopupMenuOptions->popup(image->mapToGlobal(at)); });
    }
    connect(c.Restaurar1, &QAction::triggered, this, Guarded(this, &TfrmAirlume::Restaurar1Click));
    connect(c.Finalizar1, &QAction::triggered, this, Guarded(this, &TfrmAirlume::Finalizar1Click));
    connect(c.FrameRate1, &QAction::triggered, this, Guarded(this, &TfrmAirlume::FrameRate1Click));
    connect(this, &QWidget::customContextMenuRequested, this,
            [&c, this](const QPoint& at) { c.PopupMenu1->popup(mapToGlobal(at)); });
}

void TfrmAirlume::RepaintFromView()
{
    // A hidden window is brought up to date when it is shown again; only its
    // caption, which other programs may look for, follows at once.
    if (IsWindowShown()) {
        PaintMainForm(*this, *m_pControls, m_oView);
        return;
    }
    const std::string caption = m_oView.Text(TLabel::Caption);
    if (!caption.empty())
        setWindowTitle(QString::fromStdString(caption));
}

void TfrmAirlume::BuildTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;  // no tray: the window is put away minimized instead (HideToTray)
    JvTrayIcon1 = new QSystemTrayIcon(AirlumeIcon(), this);
    JvTrayIcon1->setContextMenu(m_pControls->PopupMenu1);
    connect(JvTrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            RestoreFromTray();
    });
}

namespace {

// Whether a person may look at this display: not so for the platforms that
// draw into memory only, where a minimized window would reach nobody.
bool DisplayForAPerson()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

void TfrmAirlume::HideToTray()
{
    if (JvTrayIcon1) {
        hide();
        JvTrayIcon1->show();
        return;
    }
    // A desktop without a tray (bare X, GNOME without an extension) would
    // never give a hidden window back: it stays minimized in the task list.
    if (DisplayForAPerson())
        showMinimized();
    else
        hide();
}

void TfrmAirlume::RestoreFromTray()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    if (JvTrayIcon1)
        JvTrayIcon1->hide();
}

void TfrmAirlume::closeEvent(QCloseEvent* event)
{
    event->ignore();
    FormClose();
}

void TfrmAirlume::showEvent(QShowEvent* event)
{
    // Exposure tells whether a window manager has minimized the window.
    if (QWindow* native = windowHandle())
        native->installEventFilter(this);
    NoteWindowShown();
    QWidget::showEvent(event);
}

bool TfrmAirlume::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle())
        NoteWindowShown();
    return QWidget::eventFilter(watched, event);
}

void TfrmAirlume::hideEvent(QHideEvent* event)
{
    m_bWindowShown = false;
    QWidget::hideEvent(event);
}

void TfrmAirlume::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    NoteWindowShown();
    // Minimizing puts the window back in the tray, where there is one.
    if (JvTrayIcon1 && isMinimized())
        QMetaObject::invokeMethod(this, [this] { HideToTray(); }, Qt::QueuedConnection);
}

void TfrmAirlume::NoteWindowShown()
{
    // A window that a window manager has minimized is not exposed and shows
    // nothing: the preview and the gauges rest. Where no window manager runs,
    // nothing minimizes it, whatever the toolkit believes, and it stays on screen.
    const QWindow* native = windowHandle();
    const bool shown = isVisible() && (!isMinimized() || (native && native->isExposed()));
    if (shown && !m_bWindowShown)
        PaintMainForm(*this, *m_pControls, m_oView);
    m_bWindowShown = shown;
}

MWindowHandle TfrmAirlume::PreviewWindowHandle()
{
    return static_cast<MWindowHandle>(m_pControls->panelPreview->winId());
}
