// The input dialog's languages: 1 Português (Brasil), the language its texts
// are written in, 2 English and 3 Español, through Qt's translation files
// compiled into the program.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTranslator>
#include <memory>
#include <string>
#include <vector>

// Every text of the dialog is looked up under this context.
constexpr const char* kQvDialogContext = "TfrmQvDialog";

class TsiLang {
public:
    static constexpr int kLanguages = 3;

    int ActiveLanguage() const { return active_; }
    // Numbers outside 1..3, or the language already active, change nothing.
    void SetActiveLanguage(int language);
    static QString LanguageName(int language);

    // A caption written in language 1, in the active language.
    QString Caption(const char* source) const;
    // A text of the table by its identifier ("IDS_25"). A language without
    // that text gives language 1's; an unknown identifier gives nothing.
    QString GetText(const std::string& identifier) const;

    // Gives the object's property the caption now and after every change of language.
    void Bind(QObject* object, const char* property, const char* source);

private:
    QString Translate(const char* source, const char* disambiguation) const;
    void Retranslate();

    struct TBinding {
        QPointer<QObject> object;
        const char* property;
        const char* source;
    };
    int active_ = 1;
    std::unique_ptr<QTranslator> translator_;
    std::vector<TBinding> bindings_;
};
