// The scheduled end as the controlling program writes it on the command line.
#pragma once

#include <string>

#include "diagnostics/DateTime.h"

// Reads "yyyy-mm-dd", optionally followed by blanks and "hh:nn" or "hh:nn:ss",
// as a local date-time; blanks and control characters around it are ignored.
// A year of one or two digits is one of the century of `now`. Anything else,
// or a date or time that does not exist, gives 0 (no scheduled end); it never throws.
TDateTime ParseEndTimeText(const std::string& text, TDateTime now);
