// The executable's identity and the per-user folders.
#include "diagnostics/Utilitario.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace {

std::mutex g_exeMutex;
std::string g_exeOverride;

std::string ReadProcSelfExe()
{
    std::vector<char> buffer(4096);
    // readlink writes no terminating null, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return "";
    return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string WithTrailingSlash(const std::string& path)
{
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A user without an entry also returns 0, with found left null. pw_dir points into buffer, so
    // it is copied into the returned string before buffer goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return "";
}

bool MakeOneDirectory(const std::string& path, unsigned mode)
{
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0)
        return true;
    // Another thread or process may have made the folder since the caller's check, which counts as
    // success; a plain file of that name does not. errno is tested first because the stat in
    // ExisteDiretorio may change it.
    return errno == EEXIST && ExisteDiretorio(path);
}

void TellRefusedFolderOnce(const std::string& folder, uid_t owner)
{
    static std::mutex mutex;
    static std::set<std::string> told;
    {
        std::lock_guard lock(mutex);
        if (!told.insert(folder).second)
            return;
    }
    std::fprintf(stderr, "%s: %s belongs to another user (uid %u); no log or status file is written there\n",
                 ExecutableName().c_str(), folder.c_str(), static_cast<unsigned>(owner));
}

} // namespace

std::string ExecutablePath()
{
    {
        std::lock_guard lock(g_exeMutex);
        if (!g_exeOverride.empty())
            return g_exeOverride;
    }
    // Read once, on the first call without an override; an empty result from a failed read is kept
    // too.
    static const std::string path = ReadProcSelfExe();
    return path;
}

void SetExecutablePathForTests(const std::string& path)
{
    std::lock_guard lock(g_exeMutex);
    g_exeOverride = path;
}

std::string ExecutableDir()
{
    const std::string path = ExecutablePath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string ExecutableName()
{
    const std::string path = ExecutablePath();
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Only the last extension goes: "tool.1.bin" gives "tool.1". A name whose only dot comes
    // first, such as ".tool", stays whole.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string PastaEspecial(int csidl)
{
    if (csidl != CSIDL_APPDATA)
        return "";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored and the home folder is used instead.
    if (xdg && xdg[0] == '/')
        return xdg;
    const std::string home = HomeFolder();
    return home.empty() ? "" : WithTrailingSlash(home) + ".config";
}

std::string PastaConfigUsuario(const std::string& name)
{
    // The path is returned even if creating the folder fails; TStatusFile::Write finds that out
    // through PastaConfigPropria, which refuses a missing folder.
    const std::string folder = WithTrailingSlash(PastaEspecial(CSIDL_APPDATA)) +
                               (name.empty() ? ExecutableName() : name) + "/";
    // The folder holds logs and settings of this user only.
    if (!ExisteDiretorio(folder))
        CriarDiretorio(folder, 0700);
    return folder;
}

bool PastaConfigPropria(const std::string& folder)
{
    struct stat info {};
    // stat follows symbolic links, so owner and mode are those of the folder a link leads to.
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (info.st_uid != geteuid()) {
        // The slash makes "x" and "x/" one entry in the set of folders already told.
        TellRefusedFolderOnce(WithTrailingSlash(folder), info.st_uid);
        return false;
    }
    // The mask clears only the write bits of group and others: 0775 becomes 0755. If chmod fails,
    // the folder is refused.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return chmod(folder.c_str(), info.st_mode & 07755) == 0;
    return true;
}

bool ExisteDiretorio(const std::string& path)
{
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CriarDiretorio(const std::string& path)
{
    return CriarDiretorio(path, 0777);
}

bool CriarDiretorio(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Each pass takes a longer prefix, parents first: "/a/b" gives "/a", then at npos the
        // whole path. Searching from position 1 passes over the root slash, and prefixes ending in
        // "/" (from "//" or a trailing slash) are skipped.
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (prefix.empty() || prefix.back() == '/')
            continue;
        if (!ExisteDiretorio(prefix) && !MakeOneDirectory(prefix, mode))
            return false;
    }
    return ExisteDiretorio(path);
}
