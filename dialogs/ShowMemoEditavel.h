// The text window in which the SHOWLOG switch shows each new log entry.
#pragma once

#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPushButton;
class QShowEvent;

class TfrmShowMemoEditavel : public QDialog {
    Q_OBJECT

public:
    explicit TfrmShowMemoEditavel(QWidget* parent = nullptr);

    // Makes the text the memo's whole content.
    void GetMensagemMemo(const std::string& text);
    // Focus into the memo, all of its text selected.
    void FormShow();

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

// Shows the window modally with the caption and the text; returns when the
// user has closed it. Must run on the application's thread.
void ShowLogWindowModal(const std::string& caption, const std::string& text);

// Installs the log writer's SHOWLOG handler: the window is shown on the
// application's thread while a writing thread of another kind waits for it.
void InstallShowLogWindow();
