/*
 * Renders SVG resources into new pixmaps on each call; nothing is cached between calls.
 */
#include "forms/FormArt.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

QPixmap Render(const QString& resource, QSize size, qreal devicePixelRatio)
{
    // Counted in device pixels: 24 at a ratio of 1.5 gives 36.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    // A resource that does not load leaves the pixmap fully transparent.
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    // Set after painting, so the drawing fills the raw pixels while the result still lays out at
    // the asked size.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QString ServiceResource(TIcon icon)
{
    switch (icon) {
    case TIcon::Face: return QStringLiteral(":/art/face.svg");
    case TIcon::Youtube: return QStringLiteral(":/art/youtube.svg");
    case TIcon::Streaming: return QStringLiteral(":/art/streaming.svg");
    case TIcon::Record:
    case TIcon::Count: break;
    }
    return QStringLiteral(":/art/record.svg");
}

} // namespace

QIcon AirlumeIcon()
{
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64, 256})
        icon.addPixmap(Render(QStringLiteral(":/art/airlume.svg"), {side, side}, 1.0));
    return icon;
}

QPixmap ServiceImage(TIcon icon, qreal devicePixelRatio)
{
    return Render(ServiceResource(icon), {24, 24}, devicePixelRatio);
}
