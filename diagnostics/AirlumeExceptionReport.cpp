// Unhandled exceptions of the UI thread: logged as stack traces when the
// debug-information switch file lies beside the executable, silent otherwise.
#include <sys/stat.h>

#include "app/TfrmAirlume.h"
#include "diagnostics/StackTrace.h"
#include "diagnostics/Utilitario.h"

namespace {

bool DebugInfoFilePresent()
{
    std::string path = ExecutableDir() + ExecutableName() + ".jdbg";
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

} // namespace

void TfrmAirlume::HandleAppException(const std::exception*)
{
    if (DebugInfoFilePresent())
        LogExceptionStack();
}

void TfrmAirlume::LogExceptionStack()
{
    // One entry per frame; the newest-first log puts the last frame on top.
    for (const std::string& line : LastExceptionStack())
        AddLogExt(line, ".LOG");
}
