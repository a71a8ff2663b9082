#include "forms/FormFonts.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QStringList>

namespace {

// Wine's own faces, drawn to the metrics of the ones the forms were laid out
// in; Debian ships them in fonts-wine outside the font path, so they are
// taken into the process by file.
const char* const kWineFontFolder = "/usr/share/wine/fonts/";

bool HasFamily(const QString& family)
{
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

bool AddFaceFiles(const QStringList& files)
{
    bool added = false;
    for (const QString& file : files) {
        const QString path = QString::fromLatin1(kWineFontFolder) + file;
        if (QFileInfo::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
            added = true;
    }
    return added;
}

// The wanted family when installed or loadable from its files, else the
// first installed fallback, else whatever the platform calls its default.
QString Resolve(const QString& wanted, const QStringList& files, const QStringList& fallbacks)
{
    if (HasFamily(wanted) || (AddFaceFiles(files) && HasFamily(wanted)))
        return wanted;
    for (const QString& fallback : fallbacks)
        if (HasFamily(fallback))
            return fallback;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont Face(const QString& family, int pixelSize, bool bold)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    // Hinting as the forms were drawn: crisp at these small sizes.
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

} // namespace

QString FormFontFamily()
{
    static const QString family = Resolve(QStringLiteral("Tahoma"), {"tahoma.ttf", "tahomabd.ttf"},
                                          {"Liberation Sans", "DejaVu Sans"});
    return family;
}

QString DialogFontFamily()
{
    static const QString family = Resolve(QStringLiteral("MS Sans Serif"), {"ms_sans_serif.ttf"},
                                          {"Liberation Sans", "DejaVu Sans"});
    return family;
}

QFont FormFont(int pixelSize, bool bold)
{
    return Face(FormFontFamily(), pixelSize, bold);
}

QFont DialogFont(int pixelSize, bool bold)
{
    return Face(DialogFontFamily(), pixelSize, bold);
}
