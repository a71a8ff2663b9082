// Entry of the publisher: one process per stream.
#include <QSocketNotifier>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Application.h"
#include "app/TfrmAirlume.h"
#include "app/Usage.h"
#include "diagnostics/CommandLine.h"
#include "diagnostics/StackTrace.h"
#include "diagnostics/Utilitario.h"
#include "dialogs/ShowMemoEditavel.h"
#include "media/Engine.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminateSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);
}

// SIGTERM (a service manager's stop), SIGINT (a terminal's), SIGHUP (a closed
// terminal or session) and SIGQUIT reach the UI thread through a pipe and are
// handled there like the controller's terminate code: the recording is finished
// and the process ends itself. A SIGHUP ignored from the start (nohup) stays
// ignored. SIGUSR1 and SIGUSR2 carry no meaning here and are ignored, so a
// stray one never kills a broadcast.
void InstallTerminateSignals(TfrmAirlume& form)
{
    signal(SIGUSR1, SIG_IGN);
    signal(SIGUSR2, SIG_IGN);
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &form);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
        char buffer[16];
        while (read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        form.End().HandleTerminateRequest();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
}

bool DebugInfoFilePresent()
{
    std::string path = ExecutablePath();
    auto dot = path.find_last_of('.');
    auto slash = path.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.erase(dot);
    struct stat st {};
    return stat((path + ".jdbg").c_str(), &st) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerUsageRequest(argc, argv))
        return 0;
    // glibc gives every thread that allocates an arena of its own, and what a
    // thread frees there stays resident. Pictures of a megabyte and more pass
    // between a dozen threads here; two arenas hold them in a few MiB less at
    // no measurable cost. Set before any thread starts.
    mallopt(M_ARENA_MAX, 2);
    // glibc's own mmap threshold is left alone: it rises to the size of the
    // pictures FFmpeg allocates for itself (a demuxer's packets, a decoder's
    // first frames), so those come from the heap again rather than each from
    // fresh pages, a page fault per 4 KiB. Pinning it low for a flat resident
    // size cost more CPU than encoding did; our own pictures come from pools.
    SetCommandLine(argc, argv);
    SetStackTracking(DebugInfoFilePresent());
    // A full disk or a file-size limit is an output error to recover from, not a reason to die.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    // With no display the window simply stays hidden.
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY") && !getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    TAirlumeApplication app(argc, argv);
    // Qt has taken the user's locale for the whole process; FFmpeg and the C
    // library then read "2.5M" or "59.94" with the user's decimal comma. Numbers
    // in configuration texts are written with a point in every language; where
    // the program shows the user's own form it reads the settings itself.
    setlocale(LC_NUMERIC, "C");
    app.setQuitOnLastWindowClosed(false);
    RegisterFFmpegEngine();
    InstallShowLogWindow();

    frmAirlume = new TfrmAirlume;
    InstallTerminateSignals(*frmAirlume);
    try {
        frmAirlume->FormCreate();
    } catch (const std::exception& e) {
        frmAirlume->HandleAppException(&e);
    } catch (...) {
        frmAirlume->HandleAppException(nullptr);
    }
    int code = app.Run();

    SetStackTracking(false);
    frmAirlume->End().FormDestroy();  // ends the process itself
    return code;
}
