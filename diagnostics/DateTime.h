// Date-time values as the program and its files count them: days since
// 1899-12-30, the fraction being the local time of day.
#pragma once

#include <string>

using TDateTime = double;

constexpr double kOneSecond = 1.0 / 86400.0;

// Date and time formatting settings, as a process or a form keeps them.
struct TFormatSettings {
    char DateSeparator = '/';
    std::string ShortDateFormat;   // e.g. "dd/mm/yyyy"
    char TimeSeparator = ':';
    std::string LongTimeFormat;    // e.g. "hh:nn:ss"
    char DecimalSeparator = '.';
};

TDateTime NowDateTime();
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                         int second = 0, int msec = 0);
// false when the parts do not make a valid date-time.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int msec, TDateTime& out);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);

// The settings of the user's regional environment (LC_TIME, LC_NUMERIC), read once.
const TFormatSettings& UserFormatSettings();

// Formats with the pattern letters yyyy yy mm dd hh nn ss zzz; "/" and ":" stand for
// the date and time separators of the settings, text in double quotes is copied.
std::string FormatDateTime(const std::string& pattern, TDateTime value,
                           const TFormatSettings& settings = UserFormatSettings());
// Short date, a blank, long time; the time is left out exactly at midnight.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = UserFormatSettings());
// The time of day in the long time format of the settings.
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = UserFormatSettings());
// The date in the short date format of the settings.
std::string DateToStr(TDateTime value, const TFormatSettings& settings = UserFormatSettings());
// Reads a date (in the short date format's order, with its separator) optionally
// followed by a blank and a time; false when the text is not one.
bool TryStrToDateTime(const std::string& text, const TFormatSettings& settings, TDateTime& out);
