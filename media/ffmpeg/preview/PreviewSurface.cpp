/*
 * Shows the latest picture and its level bars in a child widget laid over the host. An event
 * filter on the host keeps the two the same size, and Qt's resize, show and hide events feed the
 * atomics that other threads read. ShowPicture and Clear only store what is to be shown and ask
 * for a repaint; the drawing happens later, in paintEvent.
 */
#include "media/ffmpeg/preview/PreviewSurface.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

#include "media/ffmpeg/preview/PreviewLevels.h"

namespace {

constexpr int kBarWidth = 6;
constexpr int kBarGap = 2;
constexpr int kBarMargin = 4;

QColor LevelColour(float db)
{
    // The limits themselves belong to the quieter colour: exactly -6 is yellow, exactly -18 green.
    if (db > -6.0f)
        return Qt::red;
    if (db > -18.0f)
        return Qt::yellow;
    return QColor(0, 200, 0);
}

} // namespace

PreviewSurface::PreviewSurface(QWidget* host) : QWidget(host)
{
    // Clicks and keys belong to the host window, not to the picture.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt no longer clears the background, so paintEvent has to cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    host->installEventFilter(this);
    FollowHost();
    show();
}

PreviewSurface::~PreviewSurface()
{
    if (onDestroyed_)
        onDestroyed_();
}

void PreviewSurface::ShowPicture(const QImage& picture, const std::vector<float>& levelsDb)
{
    picture_ = picture;
    levelsDb_ = levelsDb;
    update();
}

void PreviewSurface::Clear()
{
    picture_ = QImage();
    levelsDb_.clear();
    update();
}

void PreviewSurface::FollowHost()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
}

bool PreviewSurface::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        FollowHost();
    // The event is passed on, not consumed, so the host still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void PreviewSurface::resizeEvent(QResizeEvent* event)
{
    boxWidth_ = width();
    boxHeight_ = height();
    QWidget::resizeEvent(event);
}

void PreviewSurface::showEvent(QShowEvent* event)
{
    onScreen_ = true;
    QWidget::showEvent(event);
}

void PreviewSurface::hideEvent(QHideEvent* event)
{
    // Hiding the host hides its children too, so this covers both cases.
    onScreen_ = false;
    QWidget::hideEvent(event);
}

void PreviewSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (picture_.isNull())
        return;
    // After a resize the old picture may be larger than the widget; the origin is then negative
    // and the edges are cut off.
    QPoint origin((width() - picture_.width()) / 2, (height() - picture_.height()) / 2);
    painter.drawImage(origin, picture_);
    if (!levelsDb_.empty())
        PaintLevels(painter);
}

void PreviewSurface::PaintLevels(QPainter& painter)
{
    int span = height() - 2 * kBarMargin;
    if (span <= 0)
        return;
    int count = int(levelsDb_.size());
    // The last bar has no gap after it, hence the gap added back. Two bars in a width of 640 start
    // at 622 and 630 and end four pixels from the edge.
    int left = width() - kBarMargin - count * (kBarWidth + kBarGap) + kBarGap;
    for (int c = 0; c < count; ++c) {
        float db = levelsDb_[c];
        // Maps the floor to 0 and full scale to 1: -15 dB gives 0.75, or 264 pixels of a 352 pixel
        // span.
        float fraction = (db - kLevelFloorDb) / -kLevelFloorDb;
        int barHeight = int(span * std::clamp(fraction, 0.0f, 1.0f));
        int x = left + c * (kBarWidth + kBarGap);
        painter.fillRect(x, kBarMargin, kBarWidth, span, QColor(40, 40, 40));
        painter.fillRect(x, kBarMargin + span - barHeight, kBarWidth, barHeight, LevelColour(db));
    }
}
