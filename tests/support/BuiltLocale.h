// A locale the test builds itself, for runs in the user's own language.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

// A locale built from the system's sources into a temporary folder (LOCPATH),
// so the test needs no installed locale and writes nothing outside its folder.
class TBuiltLocale {
public:
    explicit TBuiltLocale(const std::string& name, const std::string& source)
    {
        if (FindProgram("localedef").empty())
            return;
        TProcessResult r = RunProcess({"localedef", "-i", source, "-f", "UTF-8", dir_.File(name)}, std::chrono::seconds(60));
        // localedef warns (exit 1) about details of some sources and still writes the locale.
        ready_ = r.started && !r.timedOut && (r.exitCode == 0 || r.exitCode == 1) &&
                 std::filesystem::exists(dir_.File(name + "/LC_NUMERIC"));
        if (ready_) {
            TProcessResult check = RunProcess({"locale", "-k", "decimal_point"}, std::chrono::seconds(10),
                                              {"LOCPATH=" + dir_.Path(), "LC_ALL=" + name});
            ready_ = check.out.find("decimal_point=\",\"") != std::string::npos;
        }
    }
    bool Ready() const { return ready_; }
    const std::string& Path() const { return dir_.Path(); }

private:
    TTempDir dir_{"airlume-locale"};
    bool ready_ = false;
};
