// For one test: the per-user folder under a temporary XDG_CONFIG_HOME and an
// executable named "airlume" in a temporary bin folder, both put back after.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/Utilitario.h"
#include "support/TempDir.h"

// The environment and the executable path belong to the whole process, so two of these alive at
// once would overwrite each other's values.
class TScopedConfigHome {
public:
    explicit TScopedConfigHome(const std::string& exeName = "airlume") : temp_("airlume-config")
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadXdg_ = old != nullptr;
        // Copied before setenv, which may make the old pointer invalid. The flag keeps a variable
        // that was empty apart from one that was not set.
        oldXdg_ = old ? old : "";
        setenv("XDG_CONFIG_HOME", Home().c_str(), 1);
        mkdir(temp_.File("bin").c_str(), 0755);
        // Only the path is set; no file is created there.
        SetExecutablePathForTests(temp_.File("bin/" + exeName));
    }

    ~TScopedConfigHome()
    {
        SetExecutablePathForTests("");
        if (hadXdg_)
            setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    std::string Home() const { return temp_.File("config"); }
    // Ends in a slash, so a file name can be appended directly.
    std::string Folder() const { return Home() + "/airlume/"; }
    std::string BinFolder() const { return temp_.File("bin") + "/"; }
    std::string Scratch(const std::string& name) const { return temp_.File(name); }

private:
    TTempDir temp_;
    std::string oldXdg_;
    bool hadXdg_ = false;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole content. The folder must exist already, as a failed open is not reported.
inline void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
