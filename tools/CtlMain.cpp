// Entry of airlume-ctl: arguments, help, exit codes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/ControlWire.h"
#include "diagnostics/DestinationReference.h"
#include "tools/Ctl.h"

namespace {

// Turns the command line into one call of a command function and returns that function's result as
// the exit status. main first collects options and plain words in whatever order they come, then
// turns away options that belong to another command, and last checks the number of words and
// dispatches. A misuse found on the way ends in Usage, before any command has run. The text below
// repeats values the code holds elsewhere, such as the default address in main, the 15 s of
// kStopWaitMs and the exit codes, so change both together.
const char* const kUsage =
    "Usage: airlume-ctl list [--json]\n"
    "       airlume-ctl stop [--wait] <instance|pid|stream>\n"
    "       airlume-ctl new-file <instance|pid|stream>\n"
    "       airlume-ctl metrics [--textfile DIR]\n"
    "       airlume-ctl serve [--listen ADDRESS:PORT] [--exit-when-idle]\n"
    "       airlume-ctl health [--ready] <instance>\n"
    "       airlume-ctl --help | --version\n"
    "\n"
    "Controls the airlume publishers of the calling user, found in\n"
    "$XDG_RUNTIME_DIR/airlume (else /tmp/airlume-<uid>).\n"
    "\n"
    "  list       instance, process id, status word and its age, caption (stream key masked)\n"
    "  stop       ends the broadcast; with --wait, returns once the process has ended (at most 15 s)\n"
    "  new-file   starts a new output file (a new connection when streaming), at most one a second\n"
    "  metrics    the health of every publisher in the Prometheus text format; with\n"
    "             --textfile DIR, written whole to DIR/airlume.prom (node_exporter's textfile collector)\n"
    "  serve      the same over HTTP at /metrics, and probes at /healthz/<instance> and\n"
    "             /readyz/<instance>, on 127.0.0.1:9464 unless --listen names another address;\n"
    "             with --exit-when-idle, it ends once publishers have run and none has for 5 s\n"
    "  health     0 while the instance runs and writes its health file; with --ready, only\n"
    "             while its pictures also reach the output (for an orchestrator's probes)\n"
    "\n"
    "A number names an instance or a process id; any other text names the stream\n"
    "(the publisher's second parameter) exactly; @FILE names the stream in the\n"
    "first line of FILE, as the publisher reads a destination given so.\n"
    "\n"
    "Exit status: 0 done, 1 no such publisher, 2 usage, 3 still running after stop --wait,\n"
    "4 a publisher named could not be reached (its queue stayed full for a second);\n"
    "health: 0 passes, 1 fails.\n";

// Returns the exit status so that a caller can report and leave in one statement. The text goes to
// stderr, unlike that of --help, so a script reading stdout gets nothing from a failed call.
int Usage(const char* problem)
{
    if (problem)
        std::fprintf(stderr, "airlume-ctl: %s\n", problem);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words;
    bool json = false, wait = false, ready = false, exitWhenIdle = false;
    std::string textfile, listen;
    bool textfileGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Acts as soon as it is met, so "stop --help" prints the help and stops nothing, and later
        // arguments are not looked at.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitDone;
        }
        if (arg == "--version") {
            std::printf("airlume-ctl %s\n", AIRLUME_VERSION);
            return kExitDone;
        }
        if (arg == "--json") {
            json = true;
        } else if (arg == "--wait") {
            wait = true;
        } else if (arg == "--textfile") {
            // An empty value is refused as well as a missing one, since MetricsCommand takes an
            // empty folder to mean stdout.
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return Usage("--textfile needs a folder");
            // Stepping i past the value keeps it from being read as an argument of its own; even a
            // value that begins with a dash is taken as it stands.
            textfile = argv[++i];
            textfileGiven = true;
        } else if (arg == "--exit-when-idle") {
            exitWhenIdle = true;
        } else if (arg == "--ready") {
            ready = true;
        } else if (arg == "--listen") {
            // The value must not be empty, because an empty listen stands for "not given" in the
            // checks below.
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return Usage("--listen needs ADDRESS:PORT");
            listen = argv[++i];
        } else if (arg == "--") {
            // What follows is taken as plain words, which is how a stream whose name begins with a
            // dash can be given: "stop -- -x" yields the words "stop" and "-x".
            words.insert(words.end(), argv + i + 1, argv + argc);
            break;
        } else if (arg.size() > 1 && arg[0] == '-' && arg.find_first_not_of("0123456789", 1) != std::string::npos) {
            return Usage(("unknown option " + arg).c_str());
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty())
        return Usage("no command");
    const std::string& command = words[0];
    // These three checks come before the dispatch, so the branches below need to test only --wait
    // and --json.
    if (textfileGiven && command != "metrics")
        return Usage("--textfile belongs to metrics");
    if ((!listen.empty() || exitWhenIdle) && command != "serve")
        return Usage("--listen and --exit-when-idle belong to serve");
    if (ready && command != "health")
        return Usage("--ready belongs to health");
    if (command == "serve") {
        if (words.size() != 1 || wait || json)
            return Usage("serve takes no target");
        // The address is not checked here; ServeCommand does that and returns the usage status
        // itself if it cannot be used.
        return ServeCommand(listen.empty() ? "127.0.0.1:9464" : listen, exitWhenIdle);
    }
    if (command == "health") {
        if (words.size() != 2 || wait || json)
            return Usage("health takes one instance");
        return HealthCommand(words[1], ready ? TProbeKind::Ready : TProbeKind::Alive);
    }
    if (command == "metrics") {
        if (words.size() != 1 || wait || json)
            return Usage("metrics takes no target");
        return MetricsCommand(textfile);
    }
    if (command == "list") {
        if (words.size() != 1 || wait)
            return Usage("list takes no target");
        return ListCommand(json);
    }
    if (command == "stop" || command == "new-file") {
        // With words.size() at 2, words[1] below exists. --wait is refused for new-file, since
        // that command does not end the process.
        if (words.size() != 2 || json || (wait && command != "stop"))
            return Usage((command + " takes one target").c_str());
        std::string target = words[1], error;
        // substr makes its copy before the call, so target can serve as both source and result.
        // words[1] keeps the reference as typed for the message, which is masked in case the error
        // text carries a secret.
        if (target[0] == '@' && !ReadDestinationReference(target.substr(1), target, error))
            return Usage(DisplayCaption(words[1] + ": " + error).c_str());
        return SendCommand(target, command == "stop" ? kControlTerminate : kControlNewFile, wait);
    }
    return Usage(("unknown command " + command).c_str());
}
