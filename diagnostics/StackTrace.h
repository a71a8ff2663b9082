// Stack traces captured where an exception is thrown, for the exception report.
#pragma once

#include <string>
#include <vector>

// Switches capturing on or off (the program does so when "<exe>.jdbg" lies
// beside the executable).
void SetStackTracking(bool on);
bool StackTrackingEnabled();

// Captures the current stack as the last exception's stack (called at the throw site).
void CaptureExceptionStack();
// The stack of the last exception, one line per frame: function, offset, file and line.
std::vector<std::string> LastExceptionStack();
