// Date, time and number settings read from the user's regional environment
// (LC_ALL, LC_TIME, LC_NUMERIC, LANG) without touching the process's locale.
#pragma once

#include <string>

#include "diagnostics/DateTime.h"

// The settings of the environment's locale; those of the "C" locale when the
// environment names a locale that is not installed.
TFormatSettings FormatSettingsFromEnvironment();

// Builds settings from a locale's strftime formats (D_FMT, T_FMT) and radix
// character. The first punctuation between the date fields becomes the date
// separator (written "/" in the pattern), likewise ":" for the time.
TFormatSettings FormatSettingsFromLocaleFormats(const std::string& dateFormat,
                                                const std::string& timeFormat,
                                                const std::string& radix);
