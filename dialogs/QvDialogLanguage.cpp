/*
 * Translates the dialog's texts using the language 1 text itself as the lookup key, so a failed
 * lookup can fall back to that key. Changing the language swaps the translator and then rewrites
 * each bound property whose object still exists. Texts fetched through GetText or Caption are
 * plain copies and have to be fetched again.
 */
#include "dialogs/QvDialogLanguage.h"

#include <QVariant>
#include <iterator>

namespace {

// The field order follows what QT_TRANSLATE_NOOP3 expands to: the text, then its disambiguation,
// which here doubles as the identifier.
struct TIdentifiedText {
    const char* source;
    const char* identifier;
};

// The texts the dialog's code reads by identifier, in language 1.
const TIdentifiedText kTexts[] = {
    QT_TRANSLATE_NOOP3("TfrmQvDialog", "Hoje", "IDS_25"),
    QT_TRANSLATE_NOOP3("TfrmQvDialog", "Limpar", "IDS_26"),
    QT_TRANSLATE_NOOP3("TfrmQvDialog", "Customizar Seleção", "IDS_32"),
    QT_TRANSLATE_NOOP3("TfrmQvDialog", "Chave de Seleção:", "IDS_33"),
};

// Indexed by language number, so slot 0 is a filler. Language 1 has no file because its texts are
// the sources.
const char* const kTranslationFiles[TsiLang::kLanguages + 1] = {
    nullptr, nullptr, ":/i18n/qvdialog_en.qm", ":/i18n/qvdialog_es.qm"};

} // namespace

QString TsiLang::LanguageName(int language)
{
    switch (language) {
    case 1: return QStringLiteral("Português (Brasil)");
    case 2: return QStringLiteral("English");
    case 3: return QStringLiteral("Español");
    default: return {};
    }
}

void TsiLang::SetActiveLanguage(int language)
{
    if (language < 1 || language > kLanguages || language == active_)
        return;
    std::unique_ptr<QTranslator> translator;
    if (const char* file = kTranslationFiles[language]) {
        translator = std::make_unique<QTranslator>();
        // A translation that cannot be loaded leaves the texts of language 1.
        if (!translator->load(QString::fromLatin1(file)))
            translator.reset();
    }
    // Both members are set before Retranslate, which reads the new translator through Caption.
    translator_ = std::move(translator);
    active_ = language;
    Retranslate();
}

QString TsiLang::Translate(const char* source, const char* disambiguation) const
{
    if (translator_) {
        QString text = translator_->translate(kQvDialogContext, source, disambiguation);
        if (!text.isEmpty())
            return text;
    }
    return QString::fromUtf8(source);
}

QString TsiLang::Caption(const char* source) const
{
    return Translate(source, nullptr);
}

QString TsiLang::GetText(const std::string& identifier) const
{
    for (const TIdentifiedText& text : kTexts)
        if (identifier == text.identifier)
            return Translate(text.source, text.identifier);
    return {};
}

void TsiLang::Bind(QObject* object, const char* property, const char* source)
{
    // Only the pointers are stored, so property and source must outlive this object, as string
    // literals do.
    bindings_.push_back({object, property, source});
    object->setProperty(property, Caption(source));
}

void TsiLang::Retranslate()
{
    for (const TBinding& binding : bindings_)
        if (binding.object)
            binding.object->setProperty(binding.property, Caption(binding.source));
}
