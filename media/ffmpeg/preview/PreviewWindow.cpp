/*
 * Sets up the detached preview as a black top-level window, titled once at construction and
 * centred on the primary screen.
 */
#include "media/ffmpeg/preview/PreviewWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

namespace {

// Named after the window the picture came from, when there is one.
QString Caption()
{
    const QWidget* from = QApplication::activeWindow();
    if (from && !from->windowTitle().isEmpty())
        return QStringLiteral("Preview - ") + from->windowTitle();
    return QStringLiteral("Airlume Preview");
}

} // namespace

PreviewWindow::PreviewWindow() : QWidget(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("PreviewWindow"));
    // Closing must leave the object alive, since it may be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(Caption());
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    setMinimumSize(160, 90);
    resize(kDefaultWidth, kDefaultHeight);
    // Comes after resize, because rect() has to hold the final size for the centring.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}
