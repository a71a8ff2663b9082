// The program's pictures, drawn from the SVG files compiled into it.
#pragma once

#include <QIcon>
#include <QPixmap>

#include "diagnostics/StatusView.h"

// The window's and the tray's icon, in six sizes.
QIcon AirlumeIcon();

// The 24 x 24 picture of a service, sharp at the screen's pixel ratio.
QPixmap ServiceImage(TIcon icon, qreal devicePixelRatio);
