// The per-instance log file: newest entry first, each entry a 65-hyphen line and
// a stamped line, CR LF line ends. A log that has passed kLogArchiveBytes moves
// whole to a dated archive beside it before the next entry, which begins a new
// log under the same name; no archive is ever deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "diagnostics/DateTime.h"

constexpr uint64_t kLogArchiveBytes = 1 << 20;

// Adds one entry to <config folder>/<executable name><suffix><extension>.
// ".log" and ".LOG" name the same file. Never raises.
void GravaLog(const std::string& message, const std::string& extension, const std::string& suffix);

// The full path of the log file GravaLog writes for the suffix.
std::string LogFilePath(const std::string& suffix);

// The n-th name (from 1) for the archive of a full log, the time it was
// archived in its name: airlume5.LOG gives airlume5-2026_12_13_12_00_00.LOG,
// then airlume5-2026_12_13_12_00_00_2.LOG when that is taken.
std::string LogArchivePath(const std::string& logPath, TDateTime when, int n);

// With the SHOWLOG switch every entry is also shown; the program installs the
// window that shows it (on its UI thread, while the writing thread waits).
using ShowLogHandler = std::function<void(const std::string& caption, const std::string& entry)>;
void SetShowLogHandler(ShowLogHandler handler);
