// Two ways of keeping a failure that repeats from filling the log.
#pragma once

#include <string>

// Logs the line the first time this process meets it (a codec substitution,
// words ignored in a configuration: facts that do not change while it runs).
void MediaLogOnce(const std::string& line);

// Logs a line unless it is the one this filter passed last, so a source that
// keeps failing the same way says so once, and again after something changed.
// One thread at a time.
class TLastLineFilter {
public:
    void Log(const std::string& line);
    void Forget() { last_.clear(); }

private:
    std::string last_;
};
