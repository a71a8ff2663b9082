// The per-instance log file: newest entry first, each entry a 65-hyphen line and
// a stamped line, CR LF line ends.
#pragma once

#include <functional>
#include <string>

// Adds one entry to <config folder>/<executable name><suffix><extension>.
// ".log" and ".LOG" name the same file. Never raises.
void GravaLog(const std::string& message, const std::string& extension, const std::string& suffix);

// The full path of the log file GravaLog writes for the suffix.
std::string LogFilePath(const std::string& suffix);

// With the SHOWLOG switch every entry is also shown; the program installs the
// window that shows it (on its UI thread, while the writing thread waits).
using ShowLogHandler = std::function<void(const std::string& caption, const std::string& entry)>;
void SetShowLogHandler(ShowLogHandler handler);
