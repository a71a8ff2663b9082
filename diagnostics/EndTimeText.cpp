#include "diagnostics/EndTimeText.h"

#include <cctype>

#include "diagnostics/Utilitario.h"

namespace {

// At most nine digits, so the value always fits an int.
bool ParseNumberRun(const std::string& text, size_t& pos, int& value)
{
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 9) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos > start;
}

bool Expect(const std::string& text, size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

// A year of one or two digits is one of the current century: "26-12-31" in
// 2026 is the end of this year, not of the year 26.
int FullYear(int year, size_t digits, TDateTime now)
{
    if (digits > 2)
        return year;
    int nowYear = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDateTime(now, nowYear, month, day, hour, minute, second, msec);
    return nowYear / 100 * 100 + year;
}

// " hh:nn" or " hh:nn:ss" up to the end of the text.
bool ParseTimeOfDay(const std::string& text, size_t& pos, int& hour, int& minute, int& second)
{
    if (!Expect(text, pos, ' '))
        return false;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    if (!ParseNumberRun(text, pos, hour) || !Expect(text, pos, ':') || !ParseNumberRun(text, pos, minute))
        return false;
    if (pos < text.size() && (!Expect(text, pos, ':') || !ParseNumberRun(text, pos, second)))
        return false;
    return pos == text.size();
}

} // namespace

TDateTime ParseEndTimeText(const std::string& raw, TDateTime now)
{
    const std::string text = TrimText(raw);
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ParseNumberRun(text, pos, year))
        return 0;
    year = FullYear(year, pos, now);
    if (!Expect(text, pos, '-') || !ParseNumberRun(text, pos, month) || !Expect(text, pos, '-') ||
        !ParseNumberRun(text, pos, day))
        return 0;
    if (pos < text.size() && !ParseTimeOfDay(text, pos, hour, minute, second))
        return 0;
    TDateTime value = 0;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, value))
        return 0;
    return value;
}
