// The faces the forms are drawn in. The window was laid out for Tahoma and the
// input dialog for MS Sans Serif; where a face is missing, the closest one on
// the machine takes its place so that captions still fit their controls.
#pragma once

#include <QFont>
#include <QString>

// UI thread, with the application object alive. The first call settles the
// families for the rest of the process.
QString FormFontFamily();
QString DialogFontFamily();

// A face of the family at a character height in pixels, as the layouts give it.
QFont FormFont(int pixelSize, bool bold = false);
QFont DialogFont(int pixelSize, bool bold = false);
