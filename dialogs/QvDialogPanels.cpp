// The input dialog's panels as the form lays them out. Each is hidden until an
// entry point shows it alone, filling the form.
#include <QCalendarWidget>
#include <QColorDialog>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <functional>

#include "dialogs/QvDialog.h"

namespace {

// The macro only marks the text for translation and leaves it unchanged. Bind does the actual
// lookup, and can repeat it when the language changes.
const char* const kOk = QT_TRANSLATE_NOOP("TfrmQvDialog", "&Ok");
const char* const kCancel = QT_TRANSLATE_NOOP("TfrmQvDialog", "&Cancelar");
// Time fields: hours may take one digit, the rest take two.
const char* const kTimeMask = "09:99:99;_";
const char* const kShortTimeMask = "09:99;_";

constexpr int kButtonWidth = 65;
constexpr int kButtonHeight = 22;
// The bar's 8 pixel top and bottom margins plus the 22 pixel button height: 8 + 22 + 8 = 38.
constexpr int kButtonBarHeight = 38;

// Hands back the same pointer with its own type, so a widget can be created, named and assigned in
// one expression.
template <class Widget>
Widget* Named(Widget* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// What a panel's button is called, says and does.
struct TButton {
    // A null name leaves the button without an object name, and an empty handler leaves its click
    // unconnected.
    const char* name;
    const char* caption;
    std::function<void()> handler;
};

// Works on one panel at a time. Panel() must come first, because the other methods add to whatever
// it created last. Buttons() comes after it and places the bar below the frame. The widgets belong
// to their Qt parents, so the builder can go away once the panels are built.
class TPanelBuilder {
public:
    explicit TPanelBuilder(TfrmQvDialog* form) : form_(form) {}

    // A top-level panel of its design size: the question's frame on top, the
    // button bar at the bottom.
    QFrame* Panel(const char* name, int width, int height)
    {
        panel_ = Named(new QFrame(form_), name);
        // PrepareForm later reads this size back and makes it the form's client area.
        panel_->resize(width, height);
        // An explicit hide keeps the panel from appearing together with the form, and sets the
        // flag that the isHidden() tests in the form's handlers rely on.
        panel_->hide();
        auto* layout = new QVBoxLayout(panel_);
        layout->setContentsMargins(3, 3, 3, 3);
        layout->setSpacing(0);
        frame_ = new QGroupBox(panel_);
        // The stretch gives the frame all the height the fixed bar leaves. In a panel 109 high
        // that is 109 - 3 - 3 - 38 = 65 pixels.
        layout->addWidget(frame_, 1);
        body_ = new QVBoxLayout(frame_);
        body_->setContentsMargins(8, 8, 8, 8);
        return panel_;
    }

    // A row of the frame: a prompt sized to its text, then the input filling the rest.
    template <class Input>
    Input* Row(QLabel** label, const char* labelName, Input* input, const char* inputName)
    {
        auto* row = new QHBoxLayout;
        // A null label means a row without a prompt. labelName is then not used and may be null
        // too.
        if (label) {
            *label = Named(new QLabel(frame_), labelName);
            row->addWidget(*label);
        }
        row->addWidget(Named(input, inputName), 1);
        // The input has no parent until now: adding the row to the frame's layout makes it a child
        // of the frame.
        body_->addLayout(row);
        return input;
    }

    // A prompt above the input, as the larger panels have them.
    template <class Input>
    Input* Column(QLabel** label, const char* labelName, Input* input, const char* inputName)
    {
        *label = Named(new QLabel(frame_), labelName);
        // Unlike Row, this needs a label pointer, because it is written to without a check.
        body_->addWidget(*label);
        body_->addWidget(Named(input, inputName), 1);
        return input;
    }

    void Add(QWidget* widget) { body_->addWidget(widget); }
    void AddStretch() { body_->addStretch(1); }
    QGroupBox* Frame() const { return frame_; }

    // The button bar: buttons right-aligned, in the order given.
    std::vector<QPushButton*> Buttons(std::initializer_list<TButton> buttons)
    {
        auto* bar = new QWidget(panel_);
        bar->setFixedHeight(kButtonBarHeight);
        auto* row = new QHBoxLayout(bar);
        // Three buttons take 8 + 3*65 + 2*8 + 7 = 226 pixels, which fits the 239 left inside the
        // margins of the narrowest panel with three buttons, 245 wide.
        row->setContentsMargins(8, 8, 7, 8);
        row->setSpacing(8);
        // A stretch ahead of the buttons takes up the spare width and so pushes them to the right.
        row->addStretch(1);
        std::vector<QPushButton*> made;
        for (const TButton& b : buttons) {
            auto* button = new QPushButton(bar);
            if (b.name)
                button->setObjectName(QString::fromLatin1(b.name));
            button->setFixedSize(kButtonWidth, kButtonHeight);
            button->setAutoDefault(false);  // Enter is the form's to handle
            // Sets the caption at once and again at each change of language.
            form_->siLangDialog.Bind(button, "text", b.caption);
            // Calling an empty std::function would throw, so a button without a handler is not
            // connected. With the form as context, the connection ends when the form is destroyed.
            if (b.handler)
                QObject::connect(button, &QPushButton::clicked, form_, b.handler);
            row->addWidget(button);
            made.push_back(button);
        }
        panel_->layout()->addWidget(bar);
        // The result follows the order of the list passed in, so callers may pick buttons by
        // index.
        return made;
    }

    // Cancel then OK, as every plain panel has them.
    std::vector<QPushButton*> CancelOk(const char* okName)
    {
        // The lambdas copy the form pointer instead of capturing the builder, which is gone by the
        // time a button is clicked.
        return Buttons({{nullptr, kCancel, [f = form_] { f->SpeedButton2Click(); }},
                        {okName, kOk, [f = form_] { f->ConfirmClick(); }}});
    }

private:
    TfrmQvDialog* form_;
    // These three describe the panel being built, and the next call of Panel() replaces them.
    QFrame* panel_ = nullptr;
    QGroupBox* frame_ = nullptr;
    QVBoxLayout* body_ = nullptr;
};

QLineEdit* TimeEdit(const char* mask, const char* initial)
{
    auto* edit = new QLineEdit;
    // The mask goes in before the text, so that the initial value is fitted to it.
    edit->setInputMask(QString::fromLatin1(mask));
    edit->setText(QString::fromLatin1(initial));
    return edit;
}

} // namespace

// Builds the panels one after another in the same pattern: create and register the panel, fill its
// frame, then add its buttons. It runs once, from the constructor, and the order of the calls
// becomes the order of panels_.
void TfrmQvDialog::BuildPanels()
{
    TPanelBuilder b(this);
    // Registers the panel for HideAllDialogs. One left out would stay visible beside the next
    // panel shown.
    auto keep = [this](QFrame* panel) { panels_.push_back(panel); };

    keep(pInputPanel = b.Panel("pInputPanel", 277, 109));
    eInputEdit = b.Row(&lInputNome, "lInputNome", new QLineEdit, "eInputEdit");
    b.CancelOk("SpeedButton8");

    keep(PInputComboBox = b.Panel("PInputComboBox", 301, 113));
    eInputComboEdit = b.Row(&lInputComboNome, "lInputComboNome", new QComboBox, "eInputComboEdit");
    eInputComboEdit->setEditable(false);
    auto comboButtons = b.Buttons({{"SpeedButton1", kCancel, [this] { SpeedButton2Click(); }},
                                   {"SpeedButton3", kOk, [this] { ConfirmClick(); }}});
    // The indexes follow the list above, cancel first. Swapping the entries would make
    // InputComboBoxEx hide the OK button when showCancel is false.
    SpeedButton1 = comboButtons[0];
    SpeedButton3 = comboButtons[1];

    keep(pInputSpinPanel = b.Panel("pInputSpinPanel", 200, 108));
    eInputSpinEdit = b.Row(&lInputSpinNome, "lInputSpinNome", new QSpinBox, "eInputSpinEdit");
    // A spin box starts with the range 0 to 99. This opens it to nearly the whole int range,
    // leaving out just the lowest value, -2147483648.
    eInputSpinEdit->setRange(-2147483647, 2147483647);
    b.CancelOk("SpeedButton5");

    keep(pInputDatePanel = b.Panel("pInputDatePanel", 245, 244));
    eInputDateEdit = b.Column(&lInputDateNome, "lInputDateNome", new QCalendarWidget, "eInputDateEdit");
    b.Buttons({{"SpeedButton11", QT_TRANSLATE_NOOP("TfrmQvDialog", "&Hoje"), nullptr},
               {nullptr, kCancel, [this] { SpeedButton2Click(); }},
               {"SpeedButton7", kOk, [this] { ConfirmClick(); }}});

    keep(pInputTimePanel = b.Panel("pInputTimePanel", 220, 108));
    eInputTimeEdit = b.Row(&lInputTimeNome, "lInputTimeNome", TimeEdit(kTimeMask, "00:00:00"), "eInputTimeEdit");
    auto* hint = new QLabel;
    siLangDialog.Bind(hint, "text", QT_TRANSLATE_NOOP("TfrmQvDialog", "HORA:MIN:SEG"));
    hint->setAlignment(Qt::AlignRight);
    b.Add(hint);
    // OK has its own handler here because the mask lets digits stay blank. Enter on this panel
    // leads to the same handler.
    b.Buttons({{nullptr, kCancel, [this] { SpeedButton2Click(); }},
               {"SpeedButton10", kOk, [this] { SpeedButton10Click(); }}});

    keep(pInputMemoPanel = b.Panel("pInputMemoPanel", 392, 182));
    eInputMemoEdit = b.Column(&lInputMemoNome, "lInputMemoNome", new QPlainTextEdit, "eInputMemoEdit");
    b.CancelOk("SpeedButton12");

    keep(pnInputColorPanel = b.Panel("pnInputColorPanel", 229, 110));
    // The button's own palette holds the answer: its Button colour is both the picker's starting
    // point and the place where the choice is stored.
    cbCor = b.Row(&lbInputColorNome, "lbInputColorNome", new QPushButton, "cbCor");
    siLangDialog.Bind(cbCor, "text", QT_TRANSLATE_NOOP("TfrmQvDialog", "&Mais..."));
    connect(cbCor, &QPushButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(cbCor->palette().button().color(), this);
        // A cancelled picker returns an invalid colour, and the previous one then stays.
        if (chosen.isValid()) {
            // Changes a copy of the current palette, so the other colour roles keep their values.
            QPalette palette = cbCor->palette();
            palette.setColor(QPalette::Button, chosen);
            cbCor->setPalette(palette);
        }
    });
    b.CancelOk("SpeedButton14");

    keep(pInputBetweenTimePanel = b.Panel("pInputBetweenTimePanel", 210, 126));
    eInputTimeEditBetInicio = b.Row(&lbInputTimeBetInicio, "lbInputTimeBetInicio", TimeEdit(kTimeMask, "00:00:00"),
                                    "eInputTimeEditBetInicio");
    eInputTimeEditBetFim =
        b.Row(&lbInputTimeBetFim, "lbInputTimeBetFim", TimeEdit(kTimeMask, "00:00:00"), "eInputTimeEditBetFim");
    b.CancelOk("SpeedButton16");

    keep(pInputBetweenDatePanel = b.Panel("pInputBetweenDatePanel", 210, 126));
    // Both ends of the range start at the day the form is constructed.
    eInputDateEditBetInicio =
        b.Row(&lbInputDateBetInicio, "lbInputDateBetInicio", new QDateEdit(QDate::currentDate()), "eInputDateEditBetInicio");
    eInputDateEditBetFim =
        b.Row(&lbInputDateBetFim, "lbInputDateBetFim", new QDateEdit(QDate::currentDate()), "eInputDateEditBetFim");
    eInputDateEditBetInicio->setCalendarPopup(true);
    eInputDateEditBetFim->setCalendarPopup(true);
    b.CancelOk("SpeedButton18");

    keep(pnInputSlider = b.Panel("pnInputSlider", 230, 110));
    PanelSliderPrincipal = Named(new QFrame, "PanelSliderPrincipal");
    PanelSliderPrincipal->setFrameShape(QFrame::Box);
    PanelSliderPrincipal->setFixedSize(202, 24);
    b.Add(PanelSliderPrincipal);
    b.CancelOk("SpeedButton20");

    keep(pnInputItemList = b.Panel("pnInputItemList", 222, 343));
    eInputItemCheckListBox =
        b.Column(&lbInputItemListNome, "lbInputItemListNome", new QListWidget, "eInputItemCheckListBox");
    auto* selection = new QHBoxLayout;
    // The handlers are member pointers, so these buttons run the same code as the matching menu
    // entries further down.
    struct TSelectionButton { const char* caption; const char* hint; void (TfrmQvDialog::*handler)(); };
    for (const TSelectionButton& s :
         {TSelectionButton{QT_TRANSLATE_NOOP("TfrmQvDialog", "Sel.Todos"),
                           QT_TRANSLATE_NOOP("TfrmQvDialog", "Selecionar Todos"), &TfrmQvDialog::SelecionarTodos1Click},
          TSelectionButton{QT_TRANSLATE_NOOP("TfrmQvDialog", "Sel.Nenhum"),
                           QT_TRANSLATE_NOOP("TfrmQvDialog", "Selecionar Nenhum"), &TfrmQvDialog::DesmarcarTodos1Click},
          TSelectionButton{QT_TRANSLATE_NOOP("TfrmQvDialog", "Inverter Sel."),
                           QT_TRANSLATE_NOOP("TfrmQvDialog", "Inverter Seleção"),
                           &TfrmQvDialog::eInputItemCheckListBoxDblClick}}) {
        auto* button = new QPushButton;
        button->setAutoDefault(false);
        siLangDialog.Bind(button, "text", s.caption);
        siLangDialog.Bind(button, "toolTip", s.hint);
        // Copies the handler out of s, because the list it refers to is gone once the loop ends.
        connect(button, &QPushButton::clicked, this, [this, h = s.handler] { (this->*h)(); });
        selection->addWidget(button);
    }
    b.Frame()->layout()->addItem(selection);
    PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
    // An entry with a null name stands for a separator, and its other fields are not read. The two
    // entries that call Sele1Click differ only in the flag: false looks for the key anywhere in
    // the text, true only at its beginning.
    struct TMenuItem { const char* name; const char* caption; std::function<void()> handler; };
    for (const TMenuItem& item :
         {TMenuItem{"SelecionarTodos1", QT_TRANSLATE_NOOP("TfrmQvDialog", "Selecionar Todos..."),
                    [this] { SelecionarTodos1Click(); }},
          TMenuItem{"DesmarcarTodos1", QT_TRANSLATE_NOOP("TfrmQvDialog", "Selecionar Nenhum..."),
                    [this] { DesmarcarTodos1Click(); }},
          TMenuItem{"InverterSeleo1", QT_TRANSLATE_NOOP("TfrmQvDialog", "Inverter Seleção..."),
                    [this] { eInputItemCheckListBoxDblClick(); }},
          TMenuItem{nullptr, nullptr, nullptr},
          TMenuItem{"Sele1", QT_TRANSLATE_NOOP("TfrmQvDialog", "Customizar Seleção..."),
                    [this] { Sele1Click(false); }},
          TMenuItem{"CustomizarSeleoIniciais1",
                    QT_TRANSLATE_NOOP("TfrmQvDialog", "Customizar Seleção (Iniciais)..."),
                    [this] { Sele1Click(true); }}}) {
        if (!item.name) {
            PopupMenu1->addSeparator();
            continue;
        }
        // Created without a text, since the binding below supplies it in the active language.
        QAction* action = PopupMenu1->addAction(QString());
        action->setObjectName(QString::fromLatin1(item.name));
        siLangDialog.Bind(action, "text", item.caption);
        connect(action, &QAction::triggered, this, item.handler);
    }
    // Without this policy the list would not emit the signal that opens the menu.
    eInputItemCheckListBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(eInputItemCheckListBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(eInputItemCheckListBox->mapToGlobal(at)); });
    // The signal's item is ignored on purpose of the handler's scope, which is the whole list.
    connect(eInputItemCheckListBox, &QListWidget::itemDoubleClicked, this,
            [this] { eInputItemCheckListBoxDblClick(); });
    b.CancelOk("SpeedButton22");

    keep(pnRadioItemList = b.Panel("pnRadioItemList", 250, 180));
    eInputRadioGroup = Named(new QGroupBox, "eInputRadioGroup");
    // Starting from the group's current font changes the size alone and keeps family and style.
    QFont radioFont = eInputRadioGroup->font();
    radioFont.setPixelSize(13);
    eInputRadioGroup->setFont(radioFont);
    // The layout starts empty, and whatever is added to it later stacks from top to bottom.
    eInputRadioGroup->setLayout(new QVBoxLayout);
    b.Add(eInputRadioGroup);
    b.CancelOk("SpeedButton24");

    keep(pInputMesAno = b.Panel("pInputMesAno", 200, 108));
    auto* monthRow = new QHBoxLayout;
    auto* monthLabel = new QLabel;
    siLangDialog.Bind(monthLabel, "text", QT_TRANSLATE_NOOP("TfrmQvDialog", "Mes/Ano:"));
    eInputSpinMes = Named(new QSpinBox, "eInputSpinMes");
    eInputSpinMes->setRange(1, 12);
    eInputSpinMes->setValue(1);
    eInputSpinAno = Named(new QSpinBox, "eInputSpinAno");
    // The range has to come before the value. With the default limit of 99, the value 2008 would
    // be cut to 99 and then raised to 1900 by the new range.
    eInputSpinAno->setRange(1900, 2100);
    eInputSpinAno->setValue(2008);
    monthRow->addWidget(monthLabel);
    monthRow->addWidget(eInputSpinMes);
    monthRow->addWidget(new QLabel(QStringLiteral("/")));
    monthRow->addWidget(eInputSpinAno);
    b.Frame()->layout()->addItem(monthRow);
    b.CancelOk("SpeedButton30");

    keep(pInputQuestionPanel = b.Panel("pInputQuestionPanel", 498, 217));
    auto* questionRow = new QHBoxLayout;
    for (const char* name : {"Image1", "Image2"}) {
        auto* image = Named(new QLabel, name);
        image->setFixedSize(58, 63);
        questionRow->addWidget(image, 0, Qt::AlignTop);
    }
    // Item 1 is "Image2", as the loop adds the two images before anything else. Adding another
    // widget ahead of them would hide the wrong one.
    questionRow->itemAt(1)->widget()->hide();
    lInputQuestionNome = Named(new QLabel, "lInputQuestionNome");
    // Lets a long question break into several lines within the panel's fixed width.
    lInputQuestionNome->setWordWrap(true);
    questionRow->addWidget(lInputQuestionNome, 1);
    b.Frame()->layout()->addItem(questionRow);
    // The first answer closes with true and the second with false. Both captions are bound, so a
    // caller's own texts must be set after SetActiveLanguage, which would otherwise overwrite
    // them.
    b.Buttons({{"pButtonQuestion01", QT_TRANSLATE_NOOP("TfrmQvDialog", "Texto 01"), [this] { ConfirmClick(); }},
               {"pButtonQuestion02", QT_TRANSLATE_NOOP("TfrmQvDialog", "Texto 02"),
                [this] { pButtonQuestion02Click(); }}});

    keep(PInputComboBoxNovo = b.Panel("PInputComboBoxNovo", 301, 113));
    // No label is passed, so the combo box takes the full width of the row.
    ComboBox1 = b.Row<QComboBox>(nullptr, nullptr, new QComboBox, "ComboBox1");
    // Three ways out: a new entry and OK both close with true and differ in m_bNovo, while cancel
    // closes with false.
    b.Buttons({{"JvXPButton3", QT_TRANSLATE_NOOP("TfrmQvDialog", "&Novo..."), [this] { JvXPButton3Click(); }},
               {nullptr, kCancel, [this] { SpeedButton2Click(); }},
               {"JvXPButton2", kOk, [this] { ConfirmClick(); }}});

    keep(pInputPanelCurrency = b.Panel("pInputPanelCurrency", 277, 109));
    eInputEditCurrency =
        b.Row(&lInputNomeCurrency, "lInputNomeCurrency", new QDoubleSpinBox, "eInputEditCurrency");
    eInputEditCurrency->setDecimals(2);
    // The default upper limit of 99.99 would be too low for amounts, and negative ones would not
    // be accepted at all.
    eInputEditCurrency->setRange(-1e12, 1e12);
    b.CancelOk("SpeedButton8Currency");

    keep(pInputTimeDesc = b.Panel("pInputTimeDesc", 220, 125));
    eInputTimeDescEdit1 = b.Row<QLineEdit>(nullptr, nullptr, new QLineEdit, "eInputTimeDescEdit1");
    // The second field takes hours and minutes only. Enter reaches it from the first field and
    // confirms from here, as FormKeyPress arranges.
    eInputTimeDescEdit2 = b.Row<QLineEdit>(nullptr, nullptr, TimeEdit(kShortTimeMask, "00:00"), "eInputTimeDescEdit2");
    b.CancelOk("JvXPButton7");
}
