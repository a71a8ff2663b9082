// The generic input dialog: one form with a ready panel for each kind of
// question. An entry point fills and shows one panel, sizes the form to it,
// runs it modally and reads the answer back; bStatus tells whether the user
// confirmed.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "dialogs/QvDialogLanguage.h"

class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

class TfrmQvDialog : public QDialog {
    Q_OBJECT

public:
    explicit TfrmQvDialog(QWidget* parent = nullptr);
    ~TfrmQvDialog() override;

    void HideAllDialogs();
    void PrepareForm(QWidget* oPanel);
    // Shows the one panel modally, the others hidden; answers bStatus.
    bool ShowPanel(QWidget* oPanel);

    // Handlers.
    void FormCreate();
    void FormShow();
    void FormKeyPress(int key);
    void ConfirmClick();           // every OK: confirmed, close
    void SpeedButton2Click();      // every Cancel: cancelled, close
    void SpeedButton10Click();     // OK of the time panel: blanks become zeros first
    void JvXPButton3Click();       // "&Novo...": confirmed as a new entry
    void pButtonQuestion02Click(); // the question's second answer
    void SelecionarTodos1Click();
    void DesmarcarTodos1Click();
    void eInputItemCheckListBoxDblClick();
    void Sele1Click(bool bIniciais);

    // The captions of the date edits' Today and Clear buttons, for the whole process.
    static QString DateTodayCaption();
    static QString DateClearCaption();

    bool m_bUsuarioDigitou = false;
    QString sTexto;
    bool m_bNovo = false;
    bool bStatus = false;

    TsiLang siLangDialog;

    // --- panels and their controls, in the form's order ---
    QFrame* pInputPanel = nullptr;
    QLabel* lInputNome = nullptr;
    QLineEdit* eInputEdit = nullptr;

    QFrame* PInputComboBox = nullptr;
    QLabel* lInputComboNome = nullptr;
    QComboBox* eInputComboEdit = nullptr;
    QPushButton* SpeedButton1 = nullptr;  // "&Cancelar"
    QPushButton* SpeedButton3 = nullptr;  // "&Ok"

    QFrame* pInputSpinPanel = nullptr;
    QLabel* lInputSpinNome = nullptr;
    QSpinBox* eInputSpinEdit = nullptr;

    QFrame* pInputDatePanel = nullptr;
    QLabel* lInputDateNome = nullptr;
    QCalendarWidget* eInputDateEdit = nullptr;

    QFrame* pInputTimePanel = nullptr;
    QLabel* lInputTimeNome = nullptr;
    QLineEdit* eInputTimeEdit = nullptr;

    QFrame* pInputMemoPanel = nullptr;
    QLabel* lInputMemoNome = nullptr;
    QPlainTextEdit* eInputMemoEdit = nullptr;

    QFrame* pnInputColorPanel = nullptr;
    QLabel* lbInputColorNome = nullptr;
    QPushButton* cbCor = nullptr;

    QFrame* pInputBetweenTimePanel = nullptr;
    QLabel* lbInputTimeBetInicio = nullptr;
    QLabel* lbInputTimeBetFim = nullptr;
    QLineEdit* eInputTimeEditBetInicio = nullptr;
    QLineEdit* eInputTimeEditBetFim = nullptr;

    QFrame* pInputBetweenDatePanel = nullptr;
    QLabel* lbInputDateBetInicio = nullptr;
    QLabel* lbInputDateBetFim = nullptr;
    QDateEdit* eInputDateEditBetInicio = nullptr;
    QDateEdit* eInputDateEditBetFim = nullptr;

    QFrame* pnInputSlider = nullptr;
    QFrame* PanelSliderPrincipal = nullptr;

    QFrame* pnInputItemList = nullptr;
    QLabel* lbInputItemListNome = nullptr;
    QListWidget* eInputItemCheckListBox = nullptr;
    QMenu* PopupMenu1 = nullptr;

    QFrame* pnRadioItemList = nullptr;
    QGroupBox* eInputRadioGroup = nullptr;

    QFrame* pInputMesAno = nullptr;
    QSpinBox* eInputSpinMes = nullptr;
    QSpinBox* eInputSpinAno = nullptr;

    QFrame* pInputQuestionPanel = nullptr;
    QLabel* lInputQuestionNome = nullptr;

    QFrame* PInputComboBoxNovo = nullptr;
    QComboBox* ComboBox1 = nullptr;

    QFrame* pInputPanelCurrency = nullptr;
    QLabel* lInputNomeCurrency = nullptr;
    QDoubleSpinBox* eInputEditCurrency = nullptr;

    QFrame* pInputTimeDesc = nullptr;
    QLineEdit* eInputTimeDescEdit1 = nullptr;
    QLineEdit* eInputTimeDescEdit2 = nullptr;

    // Every top-level panel, in the form's order.
    std::vector<QFrame*> Panels() const { return panels_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildPanels();
    QFrame* VisiblePanel() const;
    void Finish(bool status);

    std::vector<QFrame*> panels_;
};

// Asks the user to pick one of the items, with the cancel button shown. The
// value comes in as the proposal and goes out as the list's text, whatever the
// answer. A given dialog is used and freed as one of its own would be.
bool InputComboBox(const std::string& title, const std::string& prompt, std::string& value,
                   const std::vector<std::string>& items, int language, TfrmQvDialog* dialog);
bool InputComboBoxEx(const std::string& title, const std::string& prompt, std::string& value,
                     const std::vector<std::string>& items, bool showCancel, int language, TfrmQvDialog* dialog);
