/*
 * Pins down how calendar fields, a day-count number and text turn into one another, and how locale
 * format strings become the settings that steer the text. The first test ties the encoding to
 * literal serial numbers; later tests take their inputs and expected values from EncodeDateTime,
 * so a fault there shows up in them too. The tables run each row through formatting or parsing
 * under settings whose field orders and separators differ. The clock test stands apart: it
 * brackets one reading between two readings of the system's local time.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "diagnostics/DateTime.h"
#include "diagnostics/LocaleFormat.h"

namespace {

// The slash in ShortDateFormat is a placeholder that DateSeparator fills, and here the two happen
// to be the same character. IsoDashes() is what tells them apart.
TFormatSettings Brazilian()
{
    TFormatSettings s;
    s.DateSeparator = '/';
    s.ShortDateFormat = "dd/mm/yyyy";
    s.TimeSeparator = ':';
    s.LongTimeFormat = "hh:nn:ss";
    s.DecimalSeparator = ',';
    return s;
}

// DecimalSeparator keeps its default here, so the parsing row that ends in ".250" also depends on
// that default accepting a point.
TFormatSettings IsoDashes()
{
    TFormatSettings s;
    s.DateSeparator = '-';
    s.ShortDateFormat = "yyyy-mm-dd";
    s.TimeSeparator = ':';
    s.LongTimeFormat = "hh:nn:ss";
    return s;
}

// The serial counts days from 1899-12-30, with the time of day as the fraction: 36526.5 is noon on
// 2000-01-01.
struct TSerialCase {
    int year, month, day, hour, minute, second, msec;
    double serial;
};

TEST(DateTime, EncodesAndDecodesTheDayCount)
{
    // Traced for 2026-12-11 16:47:49: the day is 46367 and the time is 57600 + 2820 + 49 = 60469
    // seconds, divided by 86400. In -1.25 the whole part -1 names 29 December and the size of the
    // fraction, 0.25, is 06:00; read as a plain number line it would be 18:00 on the 28th.
    const TSerialCase cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1900, 1, 1, 0, 0, 0, 0, 2.0},
        {2000, 1, 1, 0, 0, 0, 0, 36526.0},
        {2000, 1, 1, 12, 0, 0, 0, 36526.5},
        {2024, 2, 29, 6, 0, 0, 0, 45351.25},
        {2026, 12, 11, 16, 47, 49, 0, 46367 + (16 * 3600 + 47 * 60 + 49) / 86400.0},
        {2026, 12, 11, 23, 59, 59, 999, 46367 + 86399.999 / 86400.0},
        // Before day 0 the time still counts forwards from midnight.
        {1899, 12, 29, 6, 0, 0, 0, -1.25},
        {1, 1, 1, 0, 0, 0, 0, -693593.0},
        {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
    };
    for (const TSerialCase& c : cases) {
        SCOPED_TRACE(c.serial);
        TDateTime value = 0;
        ASSERT_TRUE(TryEncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.msec, value));
        // A millisecond is about 1.16e-8 of a day, so a tolerance of 1e-9 absorbs rounding in the
        // double but still notices a result that is one millisecond off.
        EXPECT_NEAR(value, c.serial, 1e-9);
        int y, mo, d, h, mi, s, ms;
        DecodeDateTime(value, y, mo, d, h, mi, s, ms);
        // Decoding has to land on the exact millisecond although the fraction is inexact. The
        // 23:59:59.999 row fails if the time is cut down to .998 or rounded up into the next day.
        EXPECT_EQ(std::tie(y, mo, d, h, mi, s, ms),
                  std::tie(c.year, c.month, c.day, c.hour, c.minute, c.second, c.msec));
    }
}

TEST(DateTime, RefusesPartsThatAreNoDate)
{
    // Each row breaks one limit: years run from 1 to 9999, hours stop at 23, and 1900 has no 29
    // February because a century year is a leap year only when 400 divides it.
    const int bad[][7] = {
        {2023, 2, 29, 0, 0, 0, 0},  {2024, 13, 1, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0},
        {2024, 4, 31, 0, 0, 0, 0},  {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0, 0},  {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0},
        {2024, 1, 1, 0, 0, 0, 1000}, {1900, 2, 29, 0, 0, 0, 0},
    };
    for (const auto& p : bad) {
        // The starting value 123 shows that a refused encode leaves the caller's variable as it
        // was.
        TDateTime value = 123;
        EXPECT_FALSE(TryEncodeDateTime(p[0], p[1], p[2], p[3], p[4], p[5], p[6], value)) << p[0] << "-" << p[1] << "-" << p[2];
        EXPECT_EQ(value, 123);
    }
}

TEST(DateTime, DecodesValuesThatAreNoDateAsDayZero)
{
    // DecodeDateTime has no result that could report failure, so such input must still fill all
    // seven fields. 1e300 is finite but far beyond any integer day count, and converting it
    // without a range check would be undefined behaviour.
    for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e300}) {
        int y, mo, d, h, mi, s, ms;
        DecodeDateTime(bad, y, mo, d, h, mi, s, ms);
        EXPECT_EQ(std::tie(y, mo, d, h, mi, s, ms), std::make_tuple(1899, 12, 30, 0, 0, 0, 0));
    }
}

TEST(DateTime, FormatsPatterns)
{
    const TDateTime afternoon = EncodeDateTime(2026, 12, 11, 16, 47, 9, 45);
    // Single-digit fields and the hour after midnight show the padding and the twelve-hour clock:
    // "h:n:s" gives 0:5:0, while with AM/PM hour 0 is written as 12.
    const TDateTime morning = EncodeDateTime(2021, 7, 3, 0, 5, 0, 0);
    // Slashes in a pattern become the settings' date separator, so "dd/mm/yyyy" gives 11-12-2026
    // under IsoDashes(), whereas a dash is copied as it stands. In "yyyymmdd" the m follows a year
    // and stays the month. Quoted text is copied without its quotes, so the letters of "day" are
    // not taken for fields.
    struct TCase {
        const char* pattern;
        TDateTime value;
        const char* brazilian;
        const char* iso;
    } cases[] = {
        {"dd/mm/yyyy - hh:nn:ss", afternoon, "11/12/2026 - 16:47:09", "11-12-2026 - 16:47:09"},
        {"yyyy-mm-dd hh:nn:ss", afternoon, "2026-12-11 16:47:09", "2026-12-11 16:47:09"},
        {"d/m/yy h:n:s", morning, "3/7/21 0:5:0", "3-7-21 0:5:0"},
        {"hh:nn:ss.zzz", afternoon, "16:47:09.045", "16:47:09.045"},
        // "m" straight after an hour is minutes.
        {"hh:mm", afternoon, "16:47", "16:47"},
        {"h:mm am/pm", afternoon, "4:47 pm", "4:47 pm"},
        {"hh:nn AM/PM", morning, "12:05 AM", "12:05 AM"},
        {"\"day\" dd 'at' hh", afternoon, "day 11 at 16", "day 11 at 16"},
        {"yyyymmdd", morning, "20210703", "20210703"},
        {"", afternoon, "", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(FormatDateTime(c.pattern, c.value, Brazilian()), c.brazilian) << c.pattern;
        EXPECT_EQ(FormatDateTime(c.pattern, c.value, IsoDashes()), c.iso) << c.pattern;
    }
}

TEST(DateTime, LeavesTheTimeOutExactlyAtMidnight)
{
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2026, 12, 11), Brazilian()), "11/12/2026");
    // One millisecond past midnight still prints 00:00:00, so the choice to leave the time out
    // rests on the value and not on the digits that would be shown.
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2026, 12, 11, 0, 0, 0, 1), Brazilian()), "11/12/2026 00:00:00");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2026, 12, 11, 16, 47, 49), IsoDashes()), "2026-12-11 16:47:49");
    EXPECT_EQ(DateToStr(EncodeDateTime(2026, 12, 11, 16, 47, 49), Brazilian()), "11/12/2026");
    EXPECT_EQ(TimeToStr(EncodeDateTime(2026, 12, 11, 16, 47, 49), Brazilian()), "16:47:49");
}

TEST(DateTime, ReadsDatesInTheSettingsOrder)
{
    // The separator and field order must match the settings, so "30/07/2021" is refused under
    // IsoDashes(). Outer blanks, single digits and absent seconds are accepted, but an hour alone,
    // a T between date and time, or text after the time is not.
    struct TCase {
        const char* text;
        bool iso;  // else Brazilian
        bool ok;
        TDateTime expected;
    } cases[] = {
        {"2021-07-30 21:00:00", true, true, EncodeDateTime(2021, 7, 30, 21, 0, 0)},
        {"2021-07-30", true, true, EncodeDateTime(2021, 7, 30)},
        {"  2021-7-3 9:05  ", true, true, EncodeDateTime(2021, 7, 3, 9, 5, 0)},
        {"2021-07-30 21:00:00.250", true, true, EncodeDateTime(2021, 7, 30, 21, 0, 0, 250)},
        {"30/07/2021 21:00:00", false, true, EncodeDateTime(2021, 7, 30, 21, 0, 0)},
        {"2021-02-30 10:00:00", true, false, 0},
        {"2021-07-30 25:00:00", true, false, 0},
        {"2021-07-30 21:00:00 tomorrow", true, false, 0},
        {"2021/07/30 21:00:00", true, false, 0},
        {"30/07/2021", true, false, 0},
        {"2021-07-30T21:00:00", true, false, 0},
        {"", true, false, 0},
        {"abc", true, false, 0},
        {"2021-07-30 21", true, false, 0},
        {"99999-07-30", true, false, 0},
    };
    for (const TCase& c : cases) {
        TDateTime value = -7;
        EXPECT_EQ(TryStrToDateTime(c.text, c.iso ? IsoDashes() : Brazilian(), value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_NEAR(value, c.expected, 1e-9) << c.text;
        }
    }
}

// Two digits from 00 to 49 fall in 2000 to 2049, and 50 to 99 in 1950 to 1999. Formatting the
// value again must return the same two digits.
TEST(DateTime, ReadsTwoDigitYearsInTheHundredYearsAround2000)
{
    TFormatSettings shortYears = Brazilian();
    shortYears.ShortDateFormat = "dd/mm/yy";
    const struct {
        const char* text;
        int year;
    } cases[] = {{"02/01/00", 2000}, {"02/01/49", 2049}, {"02/01/50", 1950}, {"02/01/99", 1999}};
    for (const auto& c : cases) {
        TDateTime value = 0;
        ASSERT_TRUE(TryStrToDateTime(c.text, shortYears, value)) << c.text;
        EXPECT_NEAR(value, EncodeDateTime(c.year, 1, 2), 1e-9) << c.text;
        EXPECT_EQ(DateToStr(value, shortYears), c.text);
    }
}

TEST(DateTime, NowIsTheLocalClock)
{
    const time_t before = time(nullptr);
    const TDateTime now = NowDateTime();
    const time_t after = time(nullptr);
    tm local{};
    localtime_r(&before, &local);
    // tm counts years from 1900 and months from 0. tm_sec may be 60 in a leap second, which the
    // encoder refuses, hence the cap at 59.
    const TDateTime low = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                         local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
    localtime_r(&after, &local);
    const TDateTime high = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                          local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
    EXPECT_GE(now, low - 1e-9);
    // The upper bound is built from whole seconds while the clock reading may carry a fraction, so
    // one more second is allowed.
    EXPECT_LT(now, high + kOneSecond);
}

TEST(LocaleFormat, TranslatesLocaleFormatsToPatterns)
{
    // Whatever separator the locale uses, the pattern holds the placeholder: "%d.%m.%Y" becomes
    // "dd/mm/yyyy" with '.' as DateSeparator. Three empty strings fall back to month-first dates,
    // colons and a decimal point. In the row with non-ASCII text the expected stamp is split into
    // several literals, because a hex escape would otherwise swallow the digits that follow it.
    struct TCase {
        const char* dateFormat;
        const char* timeFormat;
        const char* radix;
        char dateSeparator;
        const char* shortDate;
        char timeSeparator;
        const char* longTime;
        char decimal;
        const char* stamp;  // of 2026-12-11 16:47:49 as date "-" time
    } cases[] = {
        {"%d/%m/%Y", "%H:%M:%S", ",", '/', "dd/mm/yyyy", ':', "hh:nn:ss", ',', "11/12/2026-16:47:49"},
        {"%m/%d/%Y", "%r", ".", '/', "mm/dd/yyyy", ':', "hh:nn:ss AM/PM", '.', "12/11/2026-04:47:49 PM"},
        {"%d.%m.%Y", "%T", ",", '.', "dd/mm/yyyy", ':', "hh:nn:ss", ',', "11.12.2026-16:47:49"},
        {"%m/%d/%y", "%H:%M:%S", ".", '/', "mm/dd/yy", ':', "hh:nn:ss", '.', "12/11/26-16:47:49"},
        {"%F", "%H.%M.%S", ".", '-', "yyyy/mm/dd", '.', "hh:nn:ss", '.', "2026-12-11-16.47.49"},
        {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92", ".", '/',
         nullptr, ':', nullptr, '.',
         "2026\xE5\xB9\xB4" "12\xE6\x9C\x88" "11\xE6\x97\xA5-16\xE6\x99\x82" "47\xE5\x88\x86" "49\xE7\xA7\x92"},
        {"", "", "", '/', "mm/dd/yy", ':', "hh:nn:ss", '.', "12/11/26-16:47:49"},
    };
    const TDateTime value = EncodeDateTime(2026, 12, 11, 16, 47, 49);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.dateFormat);
        const TFormatSettings s = FormatSettingsFromLocaleFormats(c.dateFormat, c.timeFormat, c.radix);
        EXPECT_EQ(s.DateSeparator, c.dateSeparator);
        EXPECT_EQ(s.TimeSeparator, c.timeSeparator);
        EXPECT_EQ(s.DecimalSeparator, c.decimal);
        // A null expectation leaves the pattern unchecked. That row's formats put their own text
        // after each field, and the stamp below judges the result.
        if (c.shortDate) {
            EXPECT_EQ(s.ShortDateFormat, c.shortDate);
        }
        if (c.longTime) {
            EXPECT_EQ(s.LongTimeFormat, c.longTime);
        }
        EXPECT_EQ(DateToStr(value, s) + "-" + TimeToStr(value, s), c.stamp);
    }
}

} // namespace
