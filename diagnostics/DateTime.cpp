/*
 * Converts between calendar fields, texts and a day count whose whole part is the date and whose
 * fraction is the time of day. TryEncodeDateTime checks the fields and builds the value;
 * SplitValue takes it apart again, rounded to the millisecond, for both decoding and the choice
 * between date and date with time. Formatting walks a pattern from left to right, while parsing
 * takes only the order of day, month and year from the short date format. The one state kept is
 * the user's settings, read at first use.
 */
#include "diagnostics/DateTime.h"
#include "diagnostics/LocaleFormat.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr long long kMsecPerDay = 86400000LL;
// Days from 1970-01-01 back to the program's day zero, 1899-12-30.
constexpr long long kUnixEpochDay = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    y -= m <= 2;
    // An era is 400 years or 146097 days. Subtracting 399 makes the division round down for
    // negative years too.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The term with 153 gives the days before a month counted from March: April (1) gives 31, May
    // (2) gives 61.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The last number moves the origin from 0000-03-01 to 1970-01-01: 2000-03-01 is 5 * 146097 -
    // 719468 = 11017.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, through the same eras and March-based years.
void CivilFromDays(long long z, int& year, int& month, int& day)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing, so the last day of a leap year stays in its year:
    // day 1460 gives 1459 / 365 = 3, not 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Values 0 to 9 are March to December; 10 and 11 are January and February, for which the next
    // line adds the year back.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Splits a value into whole days since day zero and milliseconds of the day.
// Before day zero the fraction still counts forward from midnight, as the
// value's sign belongs to the date only.
void SplitValue(TDateTime value, long long& days, long long& msecOfDay)
{
    // Converting a NaN or a number too large to an integer is undefined, so such values become
    // midnight of day zero.
    if (!std::isfinite(value) || std::fabs(value) > 1e8) {
        days = 0;
        msecOfDay = 0;
        return;
    }
    const double whole = std::trunc(value);
    days = static_cast<long long>(whole);
    // For example, -1.25 gives day -1 and 21600000 ms, which is 06:00 on 1899-12-29.
    msecOfDay = std::llround(std::fabs(value - whole) * kMsecPerDay);
    // Rounding can fill the day: 1.999999999999 gives 86400000 ms, which becomes midnight of day
    // 2.
    if (msecOfDay >= kMsecPerDay) {
        msecOfDay -= kMsecPerDay;
        days += value < 0 ? -1 : 1;
    }
}

std::string Pad(int value, int width)
{
    char buffer[16];
    // The width is a minimum: a longer number keeps all its digits.
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

// The word must be given in lower case, since only the text's letters are converted.
bool StartsWithNoCase(const std::string& text, size_t pos, const char* word)
{
    for (size_t i = 0; word[i]; ++i) {
        if (pos + i >= text.size() ||
            std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i])
            return false;
    }
    return true;
}

// The position must lie inside the text. Upper and lower case form one run, and the result is at
// least 1, so a caller that steps by it moves on.
size_t CountRun(const std::string& text, size_t pos)
{
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos])));
    size_t n = 0;
    while (pos + n < text.size() &&
           std::tolower(static_cast<unsigned char>(text[pos + n])) == c)
        ++n;
    return n;
}

// Looks through the whole pattern beforehand, because the marker often follows the hour it
// affects, as in "h:nn am/pm". Quoted text is skipped, and an unclosed quote makes the rest
// literal.
bool UsesTwelveHourClock(const std::string& pattern)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '"' || pattern[i] == '\'') {
            const size_t end = pattern.find(pattern[i], i + 1);
            if (end == std::string::npos)
                return false;
            i = end;
        } else if (StartsWithNoCase(pattern, i, "am/pm") || StartsWithNoCase(pattern, i, "ampm") ||
                   StartsWithNoCase(pattern, i, "a/p")) {
            return true;
        }
    }
    return false;
}

// Writes "am"/"pm" in the letter case of the pattern's own marker.
std::string AmPmText(const std::string& marker, bool pm)
{
    // The first letter decides for the whole text: "AM/PM" and "Am/pm" both give "PM" in the
    // afternoon.
    const bool upper = std::isupper(static_cast<unsigned char>(marker[0]));
    std::string text = pm ? "pm" : "am";
    if (marker.size() == 3)  // "a/p"
        text.resize(1);
    if (upper)
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Reads an unsigned number of 1..maxDigits digits at pos.
bool ReadNumber(const std::string& text, size_t& pos, int maxDigits, int& value)
{
    const size_t start = pos;
    value = 0;
    // Digits beyond the limit stay unread: "2024" with a limit of 2 gives 20 and leaves the
    // position at "24". The limit also keeps the value from overflowing.
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) &&
           static_cast<int>(pos - start) < maxDigits) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos > start;
}

} // namespace

TDateTime NowDateTime()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local {};
    localtime_r(&ts.tv_sec, &local);
    // The tm structure counts years from 1900 and months from 0. Nanoseconds are cut, not rounded,
    // so milliseconds cannot reach 1000.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& out)
{
    // The month is tested before DaysInMonth uses it as an index. On any failure the output keeps
    // its old value.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        msec < 0 || msec > 999)
        return false;
    const long long days = DaysFromCivil(year, month, day) + kUnixEpochDay;
    const double fraction =
        ((hour * 3600LL + minute * 60LL + second) * 1000LL + msec) / static_cast<double>(kMsecPerDay);
    // Before day zero the time is subtracted, as SplitValue expects: 06:00 on 1899-12-29 is -1 -
    // 0.25 = -1.25.
    out = days >= 0 ? days + fraction : days - fraction;
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    TDateTime value = 0;
    // Impossible fields give 0, which is also midnight of 1899-12-30; TryEncodeDateTime tells the
    // two apart.
    return TryEncodeDateTime(year, month, day, hour, minute, second, msec, value) ? value : 0;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec)
{
    long long days = 0;
    long long ms = 0;
    SplitValue(value, days, ms);
    // For 25569.75 the day becomes 0, 1970-01-01, and the 64800000 ms give 18:00.
    CivilFromDays(days - kUnixEpochDay, year, month, day);
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

const TFormatSettings& UserFormatSettings()
{
    // Later changes to the environment have no effect on these settings.
    static const TFormatSettings settings = FormatSettingsFromEnvironment();
    return settings;
}

std::string FormatDateTime(const std::string& pattern, TDateTime value,
                           const TFormatSettings& settings)
{
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    const bool twelveHour = UsesTwelveHourClock(pattern);
    // On the twelve-hour clock 0 and 12 both show as 12, and 13 as 1.
    const int shownHour = twelveHour ? (hour % 12 == 0 ? 12 : hour % 12) : hour;

    std::string out;
    bool afterHour = false;  // "m" right after an hour means minutes
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '"' || c == '\'') {
            const size_t end = pattern.find(c, i + 1);
            // Without a closing quote the rest of the pattern is copied as it stands, and the
            // index then passes the end, which stops the loop.
            const size_t stop = end == std::string::npos ? pattern.size() : end;
            out.append(pattern, i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        if (lower == 'a') {
            const char* markers[] = {"am/pm", "ampm", "a/p"};
            bool matched = false;
            for (const char* marker : markers) {
                if (StartsWithNoCase(pattern, i, marker)) {
                    const size_t len = std::char_traits<char>::length(marker);
                    out += AmPmText(pattern.substr(i, len), hour >= 12);
                    i += len;
                    matched = true;
                    break;
                }
            }
            // An "a" that starts no marker is ordinary text.
            if (!matched) {
                out += c;
                ++i;
            }
            continue;
        }
        // Other characters are taken one by one, so "//" writes two separators.
        const size_t run = (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' ||
                            lower == 'n' || lower == 's' || lower == 'z')
                               ? CountRun(pattern, i)
                               : 1;
        switch (lower) {
        // One or two letters give the last two digits, three or more the full year.
        case 'y': out += run <= 2 ? Pad(year % 100, 2) : Pad(year, 4); break;
        case 'm':
            if (afterHour)
                out += run == 1 ? std::to_string(minute) : Pad(minute, 2);
            else
                out += run == 1 ? std::to_string(month) : Pad(month, 2);
            break;
        case 'd': out += run == 1 ? std::to_string(day) : Pad(day, 2); break;
        case 'h': out += run == 1 ? std::to_string(shownHour) : Pad(shownHour, 2); break;
        case 'n': out += run == 1 ? std::to_string(minute) : Pad(minute, 2); break;
        case 's': out += run == 1 ? std::to_string(second) : Pad(second, 2); break;
        case 'z': out += run < 3 ? std::to_string(msec) : Pad(msec, 3); break;
        case '/': out += settings.DateSeparator; break;
        case ':': out += settings.TimeSeparator; break;
        default: out += c; break;
        }
        // Separators, blanks and quoted text leave the flag alone: in "hh:mm" the second field is
        // minutes, while in "hh:nn dd/mm" the letters between make it the month.
        if (lower == 'h')
            afterHour = true;
        else if (std::isalpha(static_cast<unsigned char>(c)))
            afterHour = false;
        i += run;
    }
    return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime(settings.ShortDateFormat, value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime(settings.LongTimeFormat, value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings)
{
    long long days = 0;
    long long ms = 0;
    SplitValue(value, days, ms);
    // Midnight, also when reached by rounding, is shown as the date alone.
    if (ms == 0)
        return DateToStr(value, settings);
    return DateToStr(value, settings) + " " + TimeToStr(value, settings);
}

bool TryStrToDateTime(const std::string& text, const TFormatSettings& settings, TDateTime& out)
{
    // The order of day, month and year follows the short date format.
    std::string order;
    // Each letter counts once, at its first place: "dd/MM/yyyy" gives "dmy". A format that lacks
    // one of the three falls back to month, day, year.
    for (char c : settings.ShortDateFormat) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((lower == 'd' || lower == 'm' || lower == 'y') && order.find(lower) == std::string::npos)
            order += lower;
    }
    if (order.size() != 3)
        order = "mdy";

    size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    int year = 0, month = 0, day = 0;
    for (size_t part = 0; part < 3; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != settings.DateSeparator)
                return false;
            ++pos;
        }
        int number = 0;
        const size_t start = pos;
        if (!ReadNumber(text, pos, order[part] == 'y' ? 4 : 2, number))
            return false;
        if (order[part] == 'y') {
            // The number of digits decides, not the value: "49" is 2049 and "50" is 1950, but
            // "0049" stays year 49.
            if (pos - start <= 2)
                number += number < 50 ? 2000 : 1900;
            year = number;
        } else if (order[part] == 'm') {
            month = number;
        } else {
            day = number;
        }
    }

    int hour = 0, minute = 0, second = 0, msec = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    // The time may be missing and is then midnight. Once an hour is given, minutes must follow;
    // seconds and milliseconds are optional.
    if (pos < text.size()) {
        if (!ReadNumber(text, pos, 2, hour) || pos >= text.size() || text[pos] != settings.TimeSeparator)
            return false;
        ++pos;
        if (!ReadNumber(text, pos, 2, minute))
            return false;
        if (pos < text.size() && text[pos] == settings.TimeSeparator) {
            ++pos;
            if (!ReadNumber(text, pos, 2, second))
                return false;
            if (pos < text.size() && (text[pos] == '.' || text[pos] == settings.DecimalSeparator)) {
                ++pos;
                // The digits are a count of milliseconds, not a decimal fraction: ".5" is 5 ms.
                if (!ReadNumber(text, pos, 3, msec))
                    return false;
            }
        }
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        // Text left over, such as "pm", makes the whole input invalid.
        if (pos != text.size())
            return false;
    }
    // Ranges are checked only here: day 31 of February is read without complaint above and refused
    // now.
    return TryEncodeDateTime(year, month, day, hour, minute, second, msec, out);
}
