/*
 * Turns strftime-style locale formats into the picture patterns and separator characters of
 * TFormatSettings. Composite conversions are expanded first, so the translation that follows meets
 * only single fields and literals; it runs once for the date and once for the time. The
 * environment's locale is opened as an object of its own, read and freed, which leaves the
 * process's locale as it was.
 */
#include "diagnostics/LocaleFormat.h"

#include <langinfo.h>
#include <locale.h>

namespace {

// Expands the strftime conversions that stand for whole formats.
std::string ExpandComposites(const std::string& format)
{
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        size_t k = i + 1;
        while (k < format.size() && (format[k] == 'E' || format[k] == 'O'))
            ++k;  // the alternative-digit modifiers change nothing here
        // A format that ends inside a conversion, such as "%d%E", loses that tail.
        if (k >= format.size())
            break;
        switch (format[k]) {
        case 'D': out += "%m/%d/%y"; break;
        case 'F': out += "%Y-%m-%d"; break;
        case 'T': out += "%H:%M:%S"; break;
        case 'R': out += "%H:%M"; break;
        case 'r': out += "%I:%M:%S %p"; break;
        // Single fields pass through without their modifier, "%Ey" as "%y"; "%%" stays doubled so
        // that ToPattern still reads it as a literal percent.
        default: out += '%'; out += format[k]; break;
        }
        i = k;
    }
    return out;
}

const char* PatternFor(char conversion)
{
    switch (conversion) {
    case 'd': return "dd";
    case 'e': return "d";
    case 'm': return "mm";
    case 'Y': return "yyyy";
    case 'y': case 'C': return "yy";
    case 'H': case 'I': return "hh";
    case 'k': case 'l': return "h";
    // Minutes are "nn" because "mm" already means the month.
    case 'M': return "nn";
    case 'S': return "ss";
    case 'p': return "AM/PM";
    case 'P': return "am/pm";
    case 'n': case 't': return " ";
    case '%': return "\"%\"";
    default: return "";  // names of days, months, zones: not part of a short form
    }
}

bool IsSeparatorCandidate(char c)
{
    // Setting bit 0x20 folds capitals onto small letters, so one range test covers both. Bytes
    // outside ASCII fail the first two tests, whether char is signed or not.
    return c > ' ' && c < 0x7f && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && !(c >= '0' && c <= '9') &&
           c != '"' && c != '\'';
}

// Translates one strftime format into a pattern, choosing its separator: the
// first literal between two fields. Other literals are quoted.
std::string ToPattern(const std::string& format, char placeholder, char& separator)
{
    const std::string expanded = ExpandComposites(format);
    std::string out;
    bool sawField = false;
    bool chosen = false;
    for (size_t i = 0; i < expanded.size(); ++i) {
        const char c = expanded[i];
        if (c == '%' && i + 1 < expanded.size()) {
            out += PatternFor(expanded[++i]);
            sawField = true;
            continue;
        }
        // Only punctuation after a field counts. "%d.%m.%Y" sets the separator to "." and gives
        // "dd/mm/yyyy"; with no candidate, the caller's separator keeps its value.
        if (!chosen && sawField && IsSeparatorCandidate(c)) {
            separator = c;
            chosen = true;
        }
        if (chosen && c == separator) {
            out += placeholder;
        } else if (c == ' ') {
            out += c;
        } else {
            out += '"';
            out += c;
            out += '"';
        }
    }
    return out;
}

std::string ReadInfo(nl_item item, locale_t locale)
{
    // The text belongs to the locale object, so it is copied before freelocale can invalidate it.
    const char* text = nl_langinfo_l(item, locale);
    return text ? text : "";
}

} // namespace

TFormatSettings FormatSettingsFromLocaleFormats(const std::string& dateFormat,
                                                const std::string& timeFormat,
                                                const std::string& radix)
{
    TFormatSettings settings;
    settings.ShortDateFormat = ToPattern(dateFormat, '/', settings.DateSeparator);
    settings.LongTimeFormat = ToPattern(timeFormat, ':', settings.TimeSeparator);
    // The setting holds one char; an empty or multi-byte radix leaves the default.
    if (radix.size() == 1)
        settings.DecimalSeparator = radix[0];
    if (settings.ShortDateFormat.empty())
        settings.ShortDateFormat = "mm/dd/yy";
    if (settings.LongTimeFormat.empty())
        settings.LongTimeFormat = "hh:nn:ss";
    return settings;
}

TFormatSettings FormatSettingsFromEnvironment()
{
    // An empty name makes newlocale read each category from the environment.
    locale_t locale = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (!locale)
        locale = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    if (!locale)
        return FormatSettingsFromLocaleFormats("%m/%d/%y", "%H:%M:%S", ".");
    // Both formats and the radix must be read before the locale is freed.
    TFormatSettings settings = FormatSettingsFromLocaleFormats(
        ReadInfo(D_FMT, locale), ReadInfo(T_FMT, locale), ReadInfo(RADIXCHAR, locale));
    freelocale(locale);
    return settings;
}
