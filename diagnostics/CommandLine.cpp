/*
 * Keeps one process-wide copy of the arguments behind a mutex and hands out copies, so a later
 * replacement cannot change a text a caller holds.
 */
#include "diagnostics/CommandLine.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<std::string> g_args;

} // namespace

void SetCommandLine(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        args.emplace_back(argv[i]);
    SetCommandLine(args);
}

void SetCommandLine(const std::vector<std::string>& args)
{
    std::lock_guard lock(g_mutex);
    g_args = args;
}

int ParamCount()
{
    std::lock_guard lock(g_mutex);
    // Three stored texts give 2; without the empty test, none would give -1.
    return g_args.empty() ? 0 : static_cast<int>(g_args.size()) - 1;
}

std::string ParamStr(int index)
{
    std::lock_guard lock(g_mutex);
    if (index < 0 || static_cast<size_t>(index) >= g_args.size())
        return "";
    return g_args[index];
}
