// For one test: a temporary per-user folder (XDG_CONFIG_HOME), a temporary
// machine folder for the key store and an executable named "airlume" in a
// temporary bin folder; all put back afterwards.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/Utilitario.h"
#include "support/TempDir.h"

// Sets an environment variable for its own lifetime. Whether the variable existed is kept apart
// from its value, so one that was unset is removed again and not left behind empty.
class TScopedVariable {
public:
    TScopedVariable(const char* name, const std::string& value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        // Copied before setenv runs, because the pointer from getenv may not survive a change to
        // the variable.
        old_ = old ? old : "";
        setenv(name, value.c_str(), 1);
    }
    ~TScopedVariable()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    TScopedVariable(const TScopedVariable&) = delete;
    TScopedVariable& operator=(const TScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name has to outlive this object, as a string literal does.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

class TSettingsHome {
public:
    TSettingsHome()
        : temp_("airlume-settings"),
          config_("XDG_CONFIG_HOME", temp_.File("config")),
          machine_("AIRLUME_MACHINE_CONFIG_DIR", temp_.File("machine"))
    {
        // Only the bin folder is created; the config and machine folders are merely named, so code
        // that needs them has to make them.
        mkdir(temp_.File("bin").c_str(), 0755);
        SetExecutablePathForTests(temp_.File("bin/airlume"));
    }
    ~TSettingsHome() { SetExecutablePathForTests(""); }

    std::string ConfigHome() const { return temp_.File("config"); }
    // The per-user folder of the executable, with its trailing "/".
    std::string UserFolder() const { return temp_.File("config") + "/airlume/"; }
    std::string SettingsFile() const { return UserFolder() + "airlume.sav"; }
    std::string MachineFolder() const { return temp_.File("machine"); }
    std::string BinFolder() const { return temp_.File("bin") + "/"; }
    std::string Scratch(const std::string& name) const { return temp_.File(name); }

private:
    // Must stay the first member: the other two take their paths from it while they are being
    // built.
    TTempDir temp_;
    TScopedVariable config_;
    TScopedVariable machine_;
};

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// True for a folder as well, since any successful stat counts.
inline bool FileExists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}
