// The generic input dialog on real Qt widgets (offscreen platform): the list
// choice as the frame-rate menu uses it, every panel's buttons and keys, the
// check-list handlers and the three languages.
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "dialogs/QvDialog.h"
#include "support/QtApp.h"

namespace {

// The order matters to the tests: Auto must stay first, and 50i must follow 30p for the arrow-key
// test.
const std::vector<std::string> kRates = {"Auto", "23.98p", "24p", "25p",    "29.97p", "30p",
                                         "50i",  "59.94i", "60i", "50p", "59.94p", "60p"};

// The ways a user can end the dialog; Answer turns each into the matching key, click or close
// request.
enum class TAnswer { Enter, Escape, CloseBox, OkButton, CancelButton };

// The event is delivered before the call returns, so its effect can be checked on the next line.
// sendEvent does not take ownership, which is why the event may live on the stack.
void Press(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// Searches nested children as well and compares the whole caption, including the & that marks the
// shortcut. Returns null when no button matches.
QPushButton* ButtonCaptioned(QWidget* panel, const QString& caption)
{
    for (QPushButton* button : panel->findChildren<QPushButton*>())
        if (button->text() == caption)
            return button;
    return nullptr;
}

// Runs `act` on the dialog once its modal loop is running.
void WhenShown(std::function<void(TfrmQvDialog&)> act)
{
    // A zero timer fires once an event loop runs, which here is the dialog's own modal loop.
    // WhenShown must therefore be called before the call that opens the dialog, as that call
    // blocks until the dialog is answered. The action is copied into the timer, but what it
    // captured by reference has to outlive the dialog.
    QTimer::singleShot(0, [act] {
        // The cast gives null both when no modal window is up and when the window is of another
        // class.
        auto* dialog = qobject_cast<TfrmQvDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no dialog is up";
        act(*dialog);
    });
}

// Keys go to the widget that has the focus, as they would from a keyboard, and to the dialog
// itself when nothing has it.
void Answer(TfrmQvDialog& dialog, TAnswer answer)
{
    switch (answer) {
    case TAnswer::Enter: Press(dialog.focusWidget() ? dialog.focusWidget() : &dialog, Qt::Key_Return); break;
    case TAnswer::Escape: Press(dialog.focusWidget() ? dialog.focusWidget() : &dialog, Qt::Key_Escape); break;
    case TAnswer::CloseBox: dialog.close(); break;
    case TAnswer::OkButton: dialog.SpeedButton3->click(); break;
    case TAnswer::CancelButton: dialog.SpeedButton1->click(); break;
    }
}

class QvDialogTest : public ::testing::Test {
protected:
    // A QApplication must exist before the first widget is built, so this runs ahead of each test
    // body.
    void SetUp() override { EnsureQApp(); }
};

// --- the list choice --------------------------------------------------------------

struct ComboCase {
    // One run of the list choice: what goes in, how the dialog is answered, what it shows
    // meanwhile and what comes back.
    const char* name;
    std::string value;
    std::vector<std::string> items;
    bool showCancel;
    TAnswer answer;
    std::string preselected;  // the text selected when the dialog shows; empty: none
    bool result;
    std::string returned;
};

class ComboTest : public QvDialogTest, public ::testing::WithParamInterface<ComboCase> {};

TEST_P(ComboTest, InputComboBoxEx)
{
    const ComboCase& tc = GetParam();
    std::string value = tc.value;
    // Capturing by reference is fine here because the call below does not return until the dialog
    // has closed, while tc and value are still alive.
    WhenShown([&](TfrmQvDialog& dialog) {
        EXPECT_EQ(dialog.eInputComboEdit->currentText().toStdString(), tc.preselected);
        EXPECT_EQ(dialog.focusWidget(), dialog.eInputComboEdit) << "the list takes the keys";
        EXPECT_EQ(dialog.SpeedButton1->isVisible(), tc.showCancel);
        EXPECT_EQ(dialog.size(), QSize(301, 113)) << "the form takes the panel's size";
        EXPECT_FALSE(dialog.pInputPanel->isVisible());
        Answer(dialog, tc.answer);
    });
    const bool result = InputComboBoxEx("Frame Rate", "Frame Rate:", value, tc.items, tc.showCancel, 1, nullptr);
    EXPECT_EQ(result, tc.result);
    // The text is written back on cancel as well: 99p is not in the list, nothing gets selected,
    // and the caller does not get 99p back even after Escape. A cancelled 30p comes back unchanged
    // because it was the selected item.
    EXPECT_EQ(value, tc.returned);
}

using A = TAnswer;
// The rows cover matching without regard to case, where auto comes back in the list's spelling
// Auto, values missing from the list, and every way of answering. Hiding the Cancel button does
// not disable Escape. The last argument turns the row's name into the test's name, so names must
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Dialog, ComboTest,
    ::testing::Values(ComboCase{"AutoPreselectsAuto", "Auto", kRates, true, A::Enter, "Auto", true, "Auto"},
                      ComboCase{"CaseIgnoredListSpelling", "auto", kRates, true, A::Enter, "Auto", true, "Auto"},
                      ComboCase{"EmptyPreselectsFirst", "", kRates, true, A::Enter, "Auto", true, "Auto"},
                      ComboCase{"UnknownSelectsNothing", "99p", kRates, true, A::Enter, "", true, ""},
                      ComboCase{"UnknownCancelled", "99p", kRates, true, A::Escape, "", false, ""},
                      ComboCase{"EscapeCancels", "30p", kRates, true, A::Escape, "30p", false, "30p"},
                      ComboCase{"CloseBoxCancels", "30p", kRates, true, A::CloseBox, "30p", false, "30p"},
                      ComboCase{"OkButton", "60i", kRates, true, A::OkButton, "60i", true, "60i"},
                      ComboCase{"CancelButton", "60i", kRates, true, A::CancelButton, "60i", false, "60i"},
                      ComboCase{"NoCancelButtonEscapeStillCancels", "24p", kRates, false, A::Escape, "24p", false,
                                "24p"},
                      ComboCase{"EmptyListConfirmed", "30p", {}, true, A::Enter, "", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QvDialogTest, EnterReturnsTheItemPickedInTheList)
{
    std::string value = "30p";
    WhenShown([](TfrmQvDialog& dialog) {
        // 30p is at index 5, so one step down selects 50i at index 6, and Enter then confirms that
        // item.
        Press(dialog.eInputComboEdit, Qt::Key_Down);  // the list's own key: the next item
        Press(dialog.eInputComboEdit, Qt::Key_Return);
    });
    EXPECT_TRUE(InputComboBox("Frame Rate", "Frame Rate:", value, kRates, 1, nullptr));
    EXPECT_EQ(value, "50i");
}

// --- every panel answers ---------------------------------------------------------------

TEST_F(QvDialogTest, EveryPanelShowsAloneAtItsSizeAndAnswers)
{
    TfrmQvDialog probe;
    // This dialog is never shown; it supplies the number of panels and their names. Panels returns
    // them in the same order for each dialog, so index i means the same panel in the ones built
    // below.
    const auto panels = probe.Panels();
    ASSERT_EQ(panels.size(), 17u);
    for (size_t i = 0; i < panels.size(); ++i) {
        const QString name = panels[i]->objectName();
        // The question panel has two freely captioned buttons instead of Ok and Cancel; the first
        // one confirms and the second one declines.
        const bool question = name == "pInputQuestionPanel";
        for (bool confirm : {true, false}) {
            // A new dialog for each answer keeps the size and visibility set by the previous run
            // out of this one.
            TfrmQvDialog dialog;
            QFrame* panel = dialog.Panels()[i];
            // Read before the dialog is shown, so that it is the designed size and not one that
            // showing the panel has produced.
            const QSize design = panel->size();
            WhenShown([&](TfrmQvDialog& shown) {
                EXPECT_EQ(shown.size(), design) << name.toStdString();
                // Visibility has to be checked while the modal loop runs, since a child of a
                // hidden window does not count as visible.
                for (QFrame* other : shown.Panels())
                    EXPECT_EQ(other->isVisible(), other == panel) << other->objectName().toStdString();
                const QString caption = question ? (confirm ? "Texto 01" : "Texto 02") : (confirm ? "&Ok" : "&Cancelar");
                QPushButton* button = ButtonCaptioned(panel, caption);
                ASSERT_NE(button, nullptr) << name.toStdString() << " has no " << caption.toStdString();
                button->click();
            });
            EXPECT_EQ(dialog.ShowPanel(panel), confirm) << name.toStdString();
        }
    }
}

// Tells for one panel and key whether the dialog closes and what ShowPanel then returns.
struct KeyCase {
    const char* panel;
    int key;
    bool closes;
    bool result;
};

class PanelKeyTest : public QvDialogTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PanelKeyTest, EnterAndEscape)
{
    const KeyCase& tc = GetParam();
    TfrmQvDialog dialog;
    auto* panel = dialog.findChild<QFrame*>(tc.panel);
    ASSERT_NE(panel, nullptr);
    bool stillOpen = false;
    WhenShown([&](TfrmQvDialog& shown) {
        // The key goes to the dialog and not to a focused edit, so this exercises the form's own
        // key handling for the panel that is showing.
        Press(&shown, tc.key);
        stillOpen = shown.isVisible();
        // When the key is ignored the dialog has to be closed by hand, or ShowPanel would not
        // return. SpeedButton2Click cancels, which is why the rows that do not close expect false.
        if (stillOpen)
            shown.SpeedButton2Click();
    });
    EXPECT_EQ(dialog.ShowPanel(panel), tc.result);
    EXPECT_EQ(!stillOpen, tc.closes);
}

// Enter and Escape work on the simple input panels. The memo and question panels ignore Escape and
// the item list ignores Enter, so these stay open until cancelled by the test.
INSTANTIATE_TEST_SUITE_P(Dialog, PanelKeyTest,
                         ::testing::Values(KeyCase{"pInputPanel", Qt::Key_Return, true, true},
                                           KeyCase{"pInputPanel", Qt::Key_Escape, true, false},
                                           KeyCase{"pInputSpinPanel", Qt::Key_Enter, true, true},
                                           KeyCase{"pInputTimePanel", Qt::Key_Return, true, true},
                                           KeyCase{"pInputBetweenTimePanel", Qt::Key_Return, true, true},
                                           KeyCase{"pInputBetweenTimePanel", Qt::Key_Escape, true, false},
                                           KeyCase{"pInputTimeDesc", Qt::Key_Escape, true, false},
                                           KeyCase{"pInputMemoPanel", Qt::Key_Escape, false, false},
                                           KeyCase{"pnInputItemList", Qt::Key_Return, false, false},
                                           KeyCase{"pInputQuestionPanel", Qt::Key_Escape, false, false}));

TEST_F(QvDialogTest, TimeDescriptionEnterMovesOnThenConfirms)
{
    TfrmQvDialog dialog;
    WhenShown([](TfrmQvDialog& shown) {
        // The focus is set explicitly because the path depends on it: Enter in the first edit just
        // moves to the second, and Enter there confirms.
        shown.eInputTimeDescEdit1->setFocus();
        Press(shown.eInputTimeDescEdit1, Qt::Key_Return);
        EXPECT_EQ(shown.focusWidget(), shown.eInputTimeDescEdit2);
        Press(shown.eInputTimeDescEdit2, Qt::Key_Return);
    });
    EXPECT_TRUE(dialog.ShowPanel(dialog.pInputTimeDesc));
}

TEST_F(QvDialogTest, TimeOkTurnsBlanksIntoZeros)
{
    TfrmQvDialog dialog;
    // The text is set before the panel is shown and must survive the showing. Blanks become zeros
    // where they stand and digits do not move, so an hour typed as 1 and a blank reads 10, not 01.
    dialog.eInputTimeEdit->setText("1 :3 :  ");
    WhenShown([](TfrmQvDialog& shown) { shown.SpeedButton10Click(); });
    EXPECT_TRUE(dialog.ShowPanel(dialog.pInputTimePanel));
    EXPECT_EQ(dialog.eInputTimeEdit->text(), "10:30:00");
}

// The new-entry button returns true just like Ok, so a caller has to read m_bNovo to tell the two
// apart.
TEST_F(QvDialogTest, NewEntryButtonConfirmsAsNew)
{
    TfrmQvDialog dialog;
    WhenShown([](TfrmQvDialog& shown) { shown.findChild<QPushButton*>("JvXPButton3")->click(); });
    EXPECT_TRUE(dialog.ShowPanel(dialog.PInputComboBoxNovo));
    EXPECT_TRUE(dialog.m_bNovo);
}

// --- check list ----------------------------------------------------------------------

struct CheckListCase {
    // An action on the filled list and the ticks expected after it, in the order of the items.
    const char* name;
    std::function<void(TfrmQvDialog&)> act;
    std::vector<bool> ticks;  // after the act, for the items below
};

// "Alfa" ticked, "beta" disabled and ticked, "Gama" unticked, "alfabeto" unticked.
void FillCheckList(TfrmQvDialog& dialog)
{
    const std::pair<const char*, bool> items[] = {{"Alfa", true}, {"beta", true}, {"Gama", false}, {"alfabeto", false}};
    for (const auto& [text, ticked] : items) {
        // Passing the list to the constructor appends the item and gives the list ownership of it,
        // so nothing is deleted here.
        auto* item = new QListWidgetItem(QString::fromUtf8(text), dialog.eInputItemCheckListBox);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
    // Leaving out ItemIsEnabled is what disables beta; its tick stays. The cases use it to see
    // which handlers respect a disabled item.
    dialog.eInputItemCheckListBox->item(1)->setFlags(Qt::ItemIsUserCheckable);
}

// Answers the key prompt with the text, or cancels it when the text is null.
std::function<void(TfrmQvDialog&)> Customize(bool initials, const char* key)
{
    return [initials, key](TfrmQvDialog& dialog) {
        // The prompt opened by Sele1Click blocks in its own modal loop, so its answer must be
        // scheduled before that call. The key is captured as a pointer, which is enough because
        // the callers pass string literals.
        QTimer::singleShot(0, [key] {
            auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(prompt, nullptr);
            EXPECT_EQ(prompt->windowTitle(), "Customizar Seleção");
            EXPECT_EQ(prompt->labelText(), "Chave de Seleção:");
            if (!key) {
                prompt->reject();
                return;
            }
            prompt->setTextValue(QString::fromUtf8(key));
            prompt->accept();
        });
        dialog.Sele1Click(initials);
    };
}

class CheckListTest : public QvDialogTest, public ::testing::WithParamInterface<CheckListCase> {};

TEST_P(CheckListTest, Handlers)
{
    // The dialog is filled but never shown; the handlers work directly on its list.
    TfrmQvDialog dialog;
    FillCheckList(dialog);
    GetParam().act(dialog);
    std::vector<bool> ticks;
    for (int i = 0; i < dialog.eInputItemCheckListBox->count(); ++i)
        ticks.push_back(dialog.eInputItemCheckListBox->item(i)->checkState() == Qt::Checked);
    EXPECT_EQ(ticks, GetParam().ticks);
}

// Select all, select none and invert skip the disabled beta, but a selection by key rewrites its
// tick too. ALF as initials matches Alfa and alfabeto, so beta loses its tick and the result is 1,
// 0, 0, 1. ET anywhere in the text matches beta and alfabeto, giving 0, 1, 0, 1. Cancelling the
// prompt in the contains mode does not keep the old ticks: all four are cleared.
INSTANTIATE_TEST_SUITE_P(
    Dialog, CheckListTest,
    ::testing::Values(
        CheckListCase{"AllLeavesDisabled", [](TfrmQvDialog& d) { d.SelecionarTodos1Click(); }, {1, 1, 1, 1}},
        CheckListCase{"NoneLeavesDisabled", [](TfrmQvDialog& d) { d.DesmarcarTodos1Click(); }, {0, 1, 0, 0}},
        CheckListCase{"InvertLeavesDisabled", [](TfrmQvDialog& d) { d.eInputItemCheckListBoxDblClick(); },
                      {0, 1, 1, 1}},
        CheckListCase{"InitialsIgnoreCase", Customize(true, "ALF"), {1, 0, 0, 1}},
        CheckListCase{"ContainsIgnoresCase", Customize(false, "ET"), {0, 1, 0, 1}},
        CheckListCase{"EmptyKeyInitialsTicksAll", Customize(true, ""), {1, 1, 1, 1}},
        CheckListCase{"CancelledKeyContainsUnticksAll", Customize(false, nullptr), {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- languages -------------------------------------------------------------------------

struct TextCase {
    // A language number, a text identifier and the text expected for the two.
    int language;
    const char* identifier;
    const char* text;
};

class LanguageTest : public QvDialogTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(LanguageTest, TextByIdentifier)
{
    TfrmQvDialog dialog;
    // The language must be chosen before the lookup, as GetText answers for the active one.
    dialog.siLangDialog.SetActiveLanguage(GetParam().language);
    EXPECT_EQ(dialog.siLangDialog.GetText(GetParam().identifier).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Dialog, LanguageTest,
                         ::testing::Values(TextCase{1, "IDS_25", "Hoje"}, TextCase{1, "IDS_33", "Chave de Seleção:"},
                                           TextCase{2, "IDS_25", "Today"}, TextCase{2, "IDS_26", "Clear"},
                                           TextCase{2, "IDS_32", "Cutomize Selection"},
                                           TextCase{2, "IDS_33", "Selection Key:"},
                                           // Language 3 holds none of them: language 1's text stands.
                                           TextCase{3, "IDS_25", "Hoje"}, TextCase{3, "IDS_26", "Limpar"},
                                           TextCase{2, "IDS_99", ""}));

struct CaptionCase {
    int language;
    const char* cancel;
    const char* ok;
};

class CaptionTest : public QvDialogTest, public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(CaptionTest, ButtonsFollowTheLanguage)
{
    std::string value = "30p";
    // Nothing needs capturing, because GetParam is static and still refers to the current row
    // while the dialog is open.
    WhenShown([](TfrmQvDialog& shown) {
        EXPECT_EQ(shown.SpeedButton1->text().toStdString(), GetParam().cancel);
        EXPECT_EQ(shown.SpeedButton3->text().toStdString(), GetParam().ok);
        // Ends the modal loop; the answer does not matter here, just the captions read before it.
        shown.SpeedButton2Click();
    });
    InputComboBox("Frame Rate", "Frame Rate:", value, kRates, GetParam().language, nullptr);
}

// Language 3 translates Ok but not Cancel, so its buttons show one text of its own and one of
// language 1.
INSTANTIATE_TEST_SUITE_P(Dialog, CaptionTest,
                         ::testing::Values(CaptionCase{1, "&Cancelar", "&Ok"}, CaptionCase{2, "&Cancel", "&Ok"},
                                           CaptionCase{3, "&Cancelar", "&Aceptar"},
                                           // Numbers outside 1..3 leave the language as it was.
                                           CaptionCase{0, "&Cancelar", "&Ok"}, CaptionCase{4, "&Cancelar", "&Ok"}));

TEST_F(QvDialogTest, DateEditCaptionsAreTheDesignedLanguages)
{
    TfrmQvDialog dialog;
    // The captions are static, so they belong to the class and not to one dialog; no language has
    // been chosen on the dialog built above.
    EXPECT_EQ(TfrmQvDialog::DateTodayCaption(), "Hoje");
    EXPECT_EQ(TfrmQvDialog::DateClearCaption(), "Limpar");
}

} // namespace
