// The preview's own window: where the picture goes when it is taken out of the
// window it was given. A plain resizable top-level window; closing it only
// hides it, and a hidden picture costs nothing.
#pragma once

#include <QWidget>

class PreviewWindow final : public QWidget {
    Q_OBJECT
public:
    // UI thread only.
    PreviewWindow();

    static constexpr int kDefaultWidth = 640;
    static constexpr int kDefaultHeight = 360;
};
