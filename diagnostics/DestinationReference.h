// A destination given by reference. Anyone on the machine reads a process's
// command line, and every orchestrator shows it, so a stream key there is
// public; "@/path/to/file" in its place names a file that holds it instead.
#pragma once

#include <functional>
#include <string>

// Destinations are short; a first line this long is not one.
constexpr size_t kDestinationReferenceMaxBytes = 64 * 1024;

// The destination in the file `path`: its first line, with a leading UTF-8
// byte-order mark and trailing blanks and control characters dropped. False,
// with the reason in `error`, for a file that cannot be opened, is no regular
// file, holds no destination on its first line, a NUL byte in it, or a first
// line longer than kDestinationReferenceMaxBytes.
bool ReadDestinationReference(const std::string& path, std::string& destination, std::string& error);

// The destination that the second command-line parameter gives: the parameter
// itself, or for "@<path>" what ReadDestinationReference reads there. A file
// that cannot be used gives the empty text, as a missing parameter does, and a
// line naming the file and the reason goes to `report` and to standard error
// (a service manager's or an orchestrator's log).
std::string ResolveDestinationParameter(const std::string& parameter,
                                        const std::function<void(const std::string&)>& report);
