/*
 * Carries one question from start to answer: construction builds the hidden panels, an entry point
 * such as InputComboBoxEx fills the controls of one, and ShowPanel sizes the form to it and blocks
 * in exec(). The closing button handlers, and Enter or Escape where a panel reacts to them, end in
 * Finish, which stores bStatus before it ends the modal loop, so ShowPanel can return the stored
 * value. The title bar's close button does not pass through Finish: on a fresh form bStatus then
 * keeps its initial false and reads as a cancel. The date captions are shared by the whole
 * process, not held per form.
 */
#include "dialogs/QvDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>

#include "forms/FormFonts.h"

namespace {

constexpr int kEnter = 13;
constexpr int kEscape = 27;
constexpr int kDialogFontPixels = 11;

// Both captions are empty until the first form is constructed, and FormCreate overwrites them for
// each later one.
QString g_sDateTodayCaption;
QString g_sDateClearCaption;

// Every enabled item of the list gets the tick that `tick` gives it.
template <class Tick>
void TickEnabled(QListWidget* list, Tick tick)
{
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        // Disabled items keep their tick. A partially checked item counts as not ticked, so
        // inverting it gives a full tick.
        if (item->flags() & Qt::ItemIsEnabled)
            item->setCheckState(tick(item->checkState() == Qt::Checked) ? Qt::Checked : Qt::Unchecked);
    }
}

// The key characters the form reacts to, from a key event.
int KeyCharacter(const QKeyEvent* event)
{
    // The main and the keypad Enter give the same code. 0 means the form has no use of its own for
    // the key.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return kEnter;
    case Qt::Key_Escape: return kEscape;
    default: return 0;
    }
}

} // namespace

TfrmQvDialog::TfrmQvDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmQvDialog"));
    setWindowTitle(QStringLiteral("frmQvDialog"));
    // Only a title and a close button are asked for. The flags are set before the first show
    // because changing them hides a window.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont(kDialogFontPixels));
    // The panel and control pointers are null until this returns, and the focus and key handlers
    // use them without a check.
    BuildPanels();
    FormCreate();
}

TfrmQvDialog::~TfrmQvDialog() = default;

QString TfrmQvDialog::DateTodayCaption()
{
    return g_sDateTodayCaption;
}

QString TfrmQvDialog::DateClearCaption()
{
    return g_sDateClearCaption;
}

void TfrmQvDialog::FormCreate()
{
    g_sDateTodayCaption = siLangDialog.GetText("IDS_25");
    g_sDateClearCaption = siLangDialog.GetText("IDS_26");
    m_bUsuarioDigitou = false;
}

void TfrmQvDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TfrmQvDialog::FormShow()
{
    // Panels missing from this table keep the focus Qt gives them. isHidden() tests the panel's
    // own flag, so the answer does not depend on whether the form itself is on screen yet.
    const std::pair<QFrame*, QWidget*> inputs[] = {
        {pInputPanel, eInputEdit}, {PInputComboBox, eInputComboEdit},
        {pInputSpinPanel, eInputSpinEdit}, {pInputTimePanel, eInputTimeEdit}};
    for (const auto& [panel, input] : inputs)
        if (!panel->isHidden())
            input->setFocus();
}

QFrame* TfrmQvDialog::VisiblePanel() const
{
    for (QFrame* panel : panels_)
        if (!panel->isHidden())
            return panel;
    return nullptr;
}

void TfrmQvDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape are the panels' to handle (FormKeyPress); the other
    // keys keep the framework's meaning.
    const int key = KeyCharacter(event);
    // QDialog would close on Escape by itself, without going through Finish, so only keys that map
    // to 0 reach it.
    if (key == 0) {
        QDialog::keyPressEvent(event);
        return;
    }
    FormKeyPress(key);
}

void TfrmQvDialog::FormKeyPress(int key)
{
    // Each row pairs a panel with its own Enter action, because the time panel must fill its
    // blanks before it confirms. A panel found neither here nor in the block after the loop
    // ignores both keys.
    struct TKeys { QFrame* panel; void (TfrmQvDialog::*enter)(); };
    const TKeys plain[] = {{pInputPanel, &TfrmQvDialog::ConfirmClick},
                           {PInputComboBox, &TfrmQvDialog::ConfirmClick},
                           {pInputTimePanel, &TfrmQvDialog::SpeedButton10Click},
                           {pInputSpinPanel, &TfrmQvDialog::ConfirmClick},
                           {pInputBetweenTimePanel, &TfrmQvDialog::ConfirmClick}};
    for (const TKeys& keys : plain) {
        if (keys.panel->isHidden())
            continue;
        if (key == kEnter)
            (this->*keys.enter)();
        if (key == kEscape)
            SpeedButton2Click();
    }
    // Enter walks through the two fields: in the first it moves on to the second, in the second it
    // confirms. With the second field disabled, Enter in the first does nothing.
    if (!pInputTimeDesc->isHidden()) {
        if (key == kEnter && focusWidget() == eInputTimeDescEdit2)
            ConfirmClick();
        else if (key == kEnter && focusWidget() == eInputTimeDescEdit1 && eInputTimeDescEdit2->isEnabled())
            eInputTimeDescEdit2->setFocus();
        if (key == kEscape)
            SpeedButton2Click();
    }
}

void TfrmQvDialog::Finish(bool status)
{
    // Stored before done(), since ShowPanel returns bStatus as soon as the modal loop ends.
    bStatus = status;
    done(status ? Accepted : Rejected);
}

void TfrmQvDialog::ConfirmClick()
{
    Finish(true);
}

void TfrmQvDialog::SpeedButton2Click()
{
    Finish(false);
}

void TfrmQvDialog::SpeedButton10Click()
{
    // displayText() keeps the mask's blank characters, which text() would drop, shifting the
    // digits. For example "12:3_:__" becomes "12:30:00".
    QString text = eInputTimeEdit->displayText();
    for (QChar& c : text)
        if (c == QLatin1Char(' ') || c == QLatin1Char('_'))
            c = QLatin1Char('0');
    eInputTimeEdit->setText(text);
    Finish(true);
}

void TfrmQvDialog::JvXPButton3Click()
{
    // bStatus is true here just as for OK, so this flag is what tells a new entry from a picked
    // one.
    m_bNovo = true;
    Finish(true);
}

void TfrmQvDialog::pButtonQuestion02Click()
{
    Finish(false);
}

void TfrmQvDialog::SelecionarTodos1Click()
{
    TickEnabled(eInputItemCheckListBox, [](bool) { return true; });
}

void TfrmQvDialog::DesmarcarTodos1Click()
{
    TickEnabled(eInputItemCheckListBox, [](bool) { return false; });
}

// Serves the double click, the menu entry and the button alike, so it inverts the whole list and
// not just the item under the mouse.
void TfrmQvDialog::eInputItemCheckListBoxDblClick()
{
    TickEnabled(eInputItemCheckListBox, [](bool ticked) { return !ticked; });
}

// Replaces the ticks of the whole list, disabled items included, by matching a typed key without
// regard to case. With the key "an", the items "Ana" and "Joana" are both ticked when bIniciais is
// false, but only "Ana" when it is true.
void TfrmQvDialog::Sele1Click(bool bIniciais)
{
    bool ok = false;
    QString key = QInputDialog::getText(this, siLangDialog.GetText("IDS_32"), siLangDialog.GetText("IDS_33"),
                                        QLineEdit::Normal, QString(), &ok);
    if (!ok)
        key.clear();
    const QLocale locale = QLocale::system();
    key = locale.toUpper(key);
    for (int i = 0; i < eInputItemCheckListBox->count(); ++i) {
        QListWidgetItem* item = eInputItemCheckListBox->item(i);
        const QString text = locale.toUpper(item->text());
        // No text contains the empty key, while every text begins with it.
        const bool tick = bIniciais ? text.startsWith(key) : !key.isEmpty() && text.contains(key);
        item->setCheckState(tick ? Qt::Checked : Qt::Unchecked);
    }
}

void TfrmQvDialog::HideAllDialogs()
{
    for (QFrame* panel : panels_)
        panel->hide();
}

void TfrmQvDialog::PrepareForm(QWidget* oPanel)
{
    // The panel fills the client area, which takes the panel's design size.
    const QSize size = oPanel->size();
    // The panel keeps its design size and moves to the form's origin, so the fixed form size below
    // matches it exactly.
    oPanel->setGeometry(QRect(QPoint(0, 0), size));
    setFixedSize(size);
    QRect over;
    if (const QWidget* main = QApplication::activeWindow(); main && main != this)
        over = main->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        over = screen->availableGeometry();
    // Centres the form on the active window, or on the screen if there is none. Over an 800x600
    // area at the origin, a 301x113 form goes to (399-150, 299-56) = (249, 243).
    if (over.isValid())
        move(over.center() - rect().center());
}

bool TfrmQvDialog::ShowPanel(QWidget* oPanel)
{
    // The order matters: exec() shows the form, and FormShow then picks the focus from whichever
    // panel is not hidden.
    HideAllDialogs();
    oPanel->show();
    PrepareForm(oPanel);
    exec();
    return bStatus;
}

bool InputComboBox(const std::string& title, const std::string& prompt, std::string& value,
                   const std::vector<std::string>& items, int language, TfrmQvDialog* dialog)
{
    return InputComboBoxEx(title, prompt, value, items, true, language, dialog);
}

bool InputComboBoxEx(const std::string& title, const std::string& prompt, std::string& value,
                     const std::vector<std::string>& items, bool showCancel, int language, TfrmQvDialog* dialog)
{
    TfrmQvDialog* form = dialog ? dialog : new TfrmQvDialog(QApplication::activeWindow());
    form->siLangDialog.SetActiveLanguage(language);
    QComboBox* combo = form->eInputComboEdit;
    combo->clear();
    for (const std::string& item : items)
        combo->addItem(QString::fromStdString(item));
    form->PInputComboBox->setFrameShape(QFrame::NoFrame);
    form->SpeedButton1->setVisible(showCancel);
    form->setWindowTitle(QString::fromStdString(title));
    form->lInputComboNome->setText(QString::fromStdString(prompt));

    const QString proposed = QString::fromStdString(value);
    // An empty proposal selects the first item. One that matches no item leaves nothing selected,
    // and value then comes back empty unless the user picks something. With "Azul" and "Verde",
    // the proposal "verde" selects index 1 and returns "Verde".
    int selected = -1;
    if (proposed.isEmpty())
        selected = combo->count() > 0 ? 0 : -1;
    else
        selected = combo->findText(proposed, Qt::MatchFixedString);  // the first, ignoring case
    combo->setCurrentIndex(selected);

    const bool result = form->ShowPanel(form->PInputComboBox);
    value = combo->currentIndex() >= 0 ? combo->currentText().toStdString() : std::string();
    // Freed only after the answer is read, since the combo box belongs to the form.
    delete form;
    return result;
}
