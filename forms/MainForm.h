// The main window's controls as the form lays them out: places, sizes,
// captions, faces and colours. The main object binds their events.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>

#include "diagnostics/StatusView.h"

class QAction;
class QCheckBox;
class QFrame;
class QMenu;
class QSlider;

// A label or an image that reports a double click with the left button.
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// The black panel the preview draws into. It takes no input; Tag is the
// preview's placement: 0 docked in the panel, 1 taken out of it.
class TPreviewPanel : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewPanel(QWidget* parent);
    int Tag = 0;

signals:
    void resized();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

struct TMainFormControls {
    TClickLabel* ImgFace = nullptr;
    TClickLabel* ImgYoutube = nullptr;
    TClickLabel* ImgStreaming = nullptr;
    TClickLabel* ImgRecord = nullptr;
    QLabel* lbStatus1 = nullptr;
    QLabel* lbStatus2 = nullptr;
    QLabel* lbTempoAtivo = nullptr;
    TClickLabel* lbEncoding = nullptr;
    QLabel* lbRede = nullptr;
    TClickLabel* lbFinishOutFormat = nullptr;
    QLabel* lbPercentualEncoding = nullptr;
    QLabel* lbPercentualFramesDrop = nullptr;
    TClickLabel* lbNoSignal = nullptr;
    QLabel* lbStatus3 = nullptr;
    TPreviewPanel* panelPreview = nullptr;
    QSlider* trackBarVolume = nullptr;
    QCheckBox* CheckBoxVideo = nullptr;
    QCheckBox* CheckBoxAudio = nullptr;
    QFrame* Panel1 = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* lbProgress1 = nullptr;
    QFrame* Panel3 = nullptr;
    QWidget* Panel4 = nullptr;
    QLabel* lbProgress2 = nullptr;

    QMenu* PopupMenu1 = nullptr;
    QAction* Restaurar1 = nullptr;
    QAction* Finalizar1 = nullptr;
    QMenu* PopupMenuOptions = nullptr;
    QAction* FrameRate1 = nullptr;

    TClickLabel* Image(TIcon icon) const;
    // The label a view text goes to; none for the caption.
    QLabel* Label(TLabel label) const;
};

// Client area of the form, in pixels at 96 dots per inch.
constexpr int kMainFormWidth = 566;
constexpr int kMainFormHeight = 398;
// The gauges' bars are at most this wide.
constexpr int kGaugeBarWidth = 65;

// Creates every control on the form in creation order, with its look and its
// menus, and sets the form's own caption, size, colours, face and icon.
void BuildMainForm(QWidget& form, TMainFormControls& c);

// Shows what the view holds: texts, badge, service image and gauges. UI thread.
void PaintMainForm(QWidget& form, const TMainFormControls& c, const TStatusView& view);
