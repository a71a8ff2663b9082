/*
 * Builds the main window's widgets at fixed pixel places and later copies a status view into them.
 * BuildMainForm has to run first: it fills the TMainFormControls pointers that PaintMainForm uses
 * without checking them. The form owns the widgets as their direct or indirect parent, so those
 * pointers are good only while the form lives. Each PaintMainForm call applies the whole view
 * again and keeps no record of the previous one. The widgets only emit signals; no slot is
 * connected here.
 */
#include "forms/MainForm.h"

#include <QCheckBox>
#include <QFrame>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <algorithm>

#include "forms/FormArt.h"
#include "forms/FormFonts.h"

namespace {

// At 96 dots per inch 8 points are 10.67 pixels, rounded to 11.
constexpr int kFormPixels = 11;   // Tahoma 8 points
constexpr int kSmallPixels = 9;   // the bottom row's captions
// The right edge the format label keeps whatever its text: its designed left 496 plus its width 3.
constexpr int kFormatRightEdge = 499;
const QColor kGaugeFrame(192, 192, 192);   // silver
const QColor kGaugeBackground(215, 215, 215);
const QColor kGaugeGreen(0, 155, 0);

// The palette is copied and set back, so the widget's other roles stay as they were. The colour
// goes to the active, inactive and disabled groups alike, which keeps the disabled preview panel
// black.
void Paint(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

void Fill(QWidget* widget, const QColor& colour)
{
    // Without this a child widget leaves its Window colour unpainted and the parent shows through.
    widget->setAutoFillBackground(true);
    Paint(widget, QPalette::Window, colour);
}

template <class Label>
Label* MakeLabel(QWidget* parent, const char* name, QRect place, const QString& caption = {})
{
    auto* label = new Label(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(place);
    return label;
}

// A fixed label: keeps its size and cuts a long text with an ellipsis.
class TFixedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The label itself holds only the cut text, so the whole one is kept apart for cutting again
    // at another width.
    void SetFullText(const QString& text)
    {
        full_ = text;
        Elide();
    }

protected:
    // Cuts from the kept text, not from the shown one, so a wider label gets back what a narrower
    // one had lost.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        Elide();
    }

private:
    void Elide() { QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, width())); }
    QString full_;
};

// Takes no caption: one given to the constructor would not reach the kept text, and the first
// resize event would blank it.
QLabel* MakeStatusLabel(QWidget* form, const char* name, QRect place)
{
    return MakeLabel<TFixedLabel>(form, name, place);
}

TClickLabel* MakeServiceImage(QWidget* form, const char* name, QPoint at, TIcon icon)
{
    auto* image = MakeLabel<TClickLabel>(form, name, QRect(at, QSize(24, 24)));
    // Rendered once, for the pixel ratio the form has while it is being built.
    image->setPixmap(ServiceImage(icon, form->devicePixelRatioF()));
    // A right click then arrives as the customContextMenuRequested signal.
    image->setContextMenuPolicy(Qt::CustomContextMenu);
    image->hide();
    return image;
}

// Gauge: a silver frame, a grey background filling it, and the coloured bar.
void MakeGauge(QWidget* form, QPoint at, const char* frameName, const char* backName, const char* barName,
               QFrame*& frame, QWidget*& background, QLabel*& bar)
{
    frame = new QFrame(form);
    frame->setObjectName(QString::fromLatin1(frameName));
    frame->setGeometry(QRect(at, QSize(67, 14)));
    Fill(frame, kGaugeFrame);
    background = new QWidget(frame);
    background->setObjectName(QString::fromLatin1(backName));
    // One pixel in from each side of the 67 x 14 frame, which leaves 65 x 12 and a silver border
    // one pixel wide.
    background->setGeometry(1, 1, kGaugeBarWidth, 12);
    Fill(background, kGaugeBackground);
    // A child of the background, so it is clipped there and can't paint over the frame.
    bar = new QLabel(background);
    bar->setObjectName(QString::fromLatin1(barName));
    bar->setGeometry(0, 0, 0, 12);
    Fill(bar, kGaugeGreen);
}

// The left edge and the height stay. An empty text still gets a width of one pixel.
void SizeToText(QLabel* label)
{
    label->resize(std::max(label->sizeHint().width(), 1), label->height());
}

QCheckBox* MakeCheckBox(QWidget* form, const char* name, QRect place, const QString& caption)
{
    auto* box = new QCheckBox(caption, form);
    box->setObjectName(QString::fromLatin1(name));
    // Where the face or the style draws wider than the design, the box grows to
    // the right so that its caption is never cut.
    place.setWidth(std::max(place.width(), box->sizeHint().width()));
    box->setGeometry(place);
    box->setChecked(false);
    return box;
}

QSlider* MakeTrackBar(QWidget* form)
{
    auto* track = new QSlider(Qt::Horizontal, form);
    track->setObjectName(QStringLiteral("trackBarVolume"));
    track->setGeometry(496, 377, 62, 18);
    // The maximum is 0, so the track bar starts at its right end.
    track->setRange(-30, 0);
    track->setValue(0);
    track->setSingleStep(1);
    track->setPageStep(2);
    track->setTickInterval(2);
    track->setTickPosition(QSlider::TicksBelow);
    return track;
}

// The form owns both menus and the menus own their actions. The actions do nothing until their
// signals are connected.
void MakeMenus(QWidget* form, TMainFormControls& c)
{
    c.PopupMenu1 = new QMenu(form);
    c.PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    c.Restaurar1 = c.PopupMenu1->addAction(QStringLiteral("Restaurar"));
    c.Restaurar1->setObjectName(QStringLiteral("Restaurar1"));
    c.Finalizar1 = c.PopupMenu1->addAction(QStringLiteral("Finalizar..."));
    c.Finalizar1->setObjectName(QStringLiteral("Finalizar1"));

    c.PopupMenuOptions = new QMenu(form);
    c.PopupMenuOptions->setObjectName(QStringLiteral("PopupMenuOptions"));
    c.FrameRate1 = c.PopupMenuOptions->addAction(QStringLiteral("Frame Rate"));
    c.FrameRate1->setObjectName(QStringLiteral("FrameRate1"));
}

void SetText(QLabel* label, const std::string& text)
{
    const QString caption = QString::fromStdString(text);
    // QLabel::setText is not virtual. Called directly on a fixed label it would bypass the kept
    // text, and the next resize would bring the old text back.
    if (auto* fixed = dynamic_cast<TFixedLabel*>(label))
        fixed->SetFullText(caption);
    else
        label->setText(caption);
}

} // namespace

void TClickLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    // The base class gets the event for the other buttons too.
    QLabel::mouseDoubleClickEvent(event);
}

TPreviewPanel::TPreviewPanel(QWidget* parent) : QWidget(parent)
{
    Fill(this, Qt::black);
    setEnabled(false);
}

void TPreviewPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Emitted after the base class has handled the event, when the panel already has its new size.
    emit resized();
}

// PaintMainForm uses the result unchecked for each value below Count, so a new icon needs its case
// here.
TClickLabel* TMainFormControls::Image(TIcon icon) const
{
    switch (icon) {
    case TIcon::Face: return ImgFace;
    case TIcon::Youtube: return ImgYoutube;
    case TIcon::Streaming: return ImgStreaming;
    case TIcon::Record: return ImgRecord;
    case TIcon::Count: break;
    }
    return nullptr;
}

// A value without a case gives nullptr, and PaintMainForm then leaves its text out.
QLabel* TMainFormControls::Label(TLabel label) const
{
    switch (label) {
    case TLabel::Status1: return lbStatus1;
    case TLabel::Status2: return lbStatus2;
    case TLabel::Status3: return lbStatus3;
    case TLabel::TempoAtivo: return lbTempoAtivo;
    case TLabel::PercentualEncoding: return lbPercentualEncoding;
    case TLabel::PercentualFramesDrop: return lbPercentualFramesDrop;
    case TLabel::FinishOutFormat: return lbFinishOutFormat;
    case TLabel::Caption:
    case TLabel::Count: break;
    }
    return nullptr;
}

void BuildMainForm(QWidget& form, TMainFormControls& c)
{
    form.setObjectName(QStringLiteral("frmAirlume"));
    form.setWindowTitle(QStringLiteral("Ambrelo Airlume v1.0"));
    form.setFixedSize(kMainFormWidth, kMainFormHeight);
    form.setWindowIcon(AirlumeIcon());
    // Set before the check boxes are made, because MakeCheckBox measures their width in the font
    // inherited from the form.
    form.setFont(FormFont(kFormPixels));
    Fill(&form, Qt::white);
    Paint(&form, QPalette::WindowText, Qt::black);

    const QFont small = FormFont(kSmallPixels);
    const QFont smallBold = FormFont(kSmallPixels, true);

    // The four pictures lie on nearly the same spot. If several are visible, the one created later
    // covers the others.
    c.ImgFace = MakeServiceImage(&form, "ImgFace", {6, 333}, TIcon::Face);
    c.ImgYoutube = MakeServiceImage(&form, "ImgYoutube", {6, 333}, TIcon::Youtube);
    c.ImgStreaming = MakeServiceImage(&form, "ImgStreaming", {6, 333}, TIcon::Streaming);
    c.ImgRecord = MakeServiceImage(&form, "ImgRecord", {6, 334}, TIcon::Record);
    c.lbStatus1 = MakeStatusLabel(&form, "lbStatus1", {36, 334, 440, 13});
    c.lbStatus2 = MakeStatusLabel(&form, "lbStatus2", {36, 346, 440, 13});
    c.lbTempoAtivo = MakeStatusLabel(&form, "lbTempoAtivo", {12, 1, 141, 13});
    c.lbEncoding = MakeLabel<TClickLabel>(&form, "lbEncoding", {33, 379, 50, 11}, QStringLiteral("Encoding: "));
    c.lbEncoding->setFont(smallBold);
    c.lbRede = MakeLabel<QLabel>(&form, "lbRede", {206, 379, 71, 11}, QStringLiteral("Internal Drop:"));
    c.lbRede->setFont(smallBold);
    // Three pixels wide only until the first PaintMainForm, which sizes it to its text and moves
    // it left.
    c.lbFinishOutFormat = MakeLabel<TClickLabel>(&form, "lbFinishOutFormat", {496, 379, 3, 11});
    c.lbFinishOutFormat->setFont(small);
    c.lbFinishOutFormat->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    c.lbPercentualEncoding = MakeLabel<QLabel>(&form, "lbPercentualEncoding", {156, 379, 1, 11});
    c.lbPercentualEncoding->setFont(small);
    c.lbPercentualFramesDrop = MakeLabel<QLabel>(&form, "lbPercentualFramesDrop", {352, 379, 1, 11});
    c.lbPercentualFramesDrop->setFont(small);
    c.lbNoSignal = MakeLabel<TClickLabel>(&form, "lbNoSignal", {383, 379, 57, 11}, QStringLiteral(" SEM SINAL "));
    c.lbNoSignal->setFont(small);
    Fill(c.lbNoSignal, Qt::red);
    Paint(c.lbNoSignal, QPalette::WindowText, Qt::white);
    c.lbNoSignal->hide();
    c.lbStatus3 = MakeStatusLabel(&form, "lbStatus3", {36, 358, 440, 13});

    c.panelPreview = new TPreviewPanel(&form);
    c.panelPreview->setObjectName(QStringLiteral("panelPreview"));
    c.panelPreview->setGeometry(8, 18, 550, 311);
    c.trackBarVolume = MakeTrackBar(&form);
    c.CheckBoxVideo = MakeCheckBox(&form, "CheckBoxVideo", {509, 335, 46, 17}, QStringLiteral("Vídeo"));
    c.CheckBoxAudio = MakeCheckBox(&form, "CheckBoxAudio", {509, 352, 48, 17}, QStringLiteral("Áudio"));
    MakeGauge(&form, {85, 377}, "Panel1", "Panel2", "lbProgress1", c.Panel1, c.Panel2, c.lbProgress1);
    MakeGauge(&form, {282, 377}, "Panel3", "Panel4", "lbProgress2", c.Panel3, c.Panel4, c.lbProgress2);

    // The track bar's empty left margin lies under the format label's last
    // letters; the rest keeps the creation order, so the " SEM SINAL " badge
    // stays above the format label when an end time makes the label reach it.
    c.trackBarVolume->stackUnder(c.lbFinishOutFormat);
    // Together with the next call this makes Tab go from video to audio to volume, though the
    // track bar was created first.
    QWidget::setTabOrder(c.CheckBoxVideo, c.CheckBoxAudio);
    QWidget::setTabOrder(c.CheckBoxAudio, c.trackBarVolume);
    MakeMenus(&form, c);
    form.setContextMenuPolicy(Qt::CustomContextMenu);
}

// The order matters: the texts go in first, because the label widths, and from them the format
// label's place, are measured from the new texts.
void PaintMainForm(QWidget& form, const TMainFormControls& c, const TStatusView& view)
{
    for (int i = 0; i < static_cast<int>(TLabel::Count); ++i) {
        const auto which = static_cast<TLabel>(i);
        if (which == TLabel::Caption) {
            // Until start-up names the stream, the designed caption stays.
            const std::string caption = view.Text(which);
            if (!caption.empty())
                form.setWindowTitle(QString::fromStdString(caption));
        }
        else if (QLabel* label = c.Label(which))
            SetText(label, view.Text(which));
    }
    SizeToText(c.lbPercentualEncoding);
    SizeToText(c.lbPercentualFramesDrop);
    SizeToText(c.lbFinishOutFormat);
    // The label grows to the left: a width of 100 puts it at 399, over the badge that spans 383 to
    // 439.
    c.lbFinishOutFormat->move(kFormatRightEdge - c.lbFinishOutFormat->width(), c.lbFinishOutFormat->y());

    c.lbNoSignal->setVisible(view.NoSignalVisible());
    for (int i = 0; i < static_cast<int>(TIcon::Count); ++i)
        c.Image(static_cast<TIcon>(i))->setVisible(view.IconVisible(static_cast<TIcon>(i)));

    // Indexed like the view's gauges: 0 is the encoding bar, 1 the internal drop bar.
    QLabel* bars[2] = {c.lbProgress1, c.lbProgress2};
    for (int g = 0; g < 2; ++g) {
        const TGauge gauge = view.Gauge(g);
        // Held within the background: a width of 80 becomes 65 and -5 becomes 0, an empty bar.
        bars[g]->resize(std::clamp(gauge.width, 0, kGaugeBarWidth), bars[g]->height());
        // The bar was set to fill itself when it was made, so changing its Window colour is
        // enough. fromRgb ignores any alpha in the value, so the bar is opaque.
        Paint(bars[g], QPalette::Window, QColor::fromRgb(gauge.color));
    }
}
