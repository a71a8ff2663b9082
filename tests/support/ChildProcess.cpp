/*
 * Starts programs with fork and execve, after TExecPlan has resolved the path and built the
 * argument and environment arrays in the parent. RunProcess is the one-shot route: it gathers two
 * output streams through pipes until both close or the deadline passes, then reaps the child.
 * TChildProcess is the long-running route: Start records the pid, and Running, Stop and the
 * destructor go through Reap, which collects the exit status and clears the pid. Both routes share
 * ExecChild for the child's half and StatusToCode for the result. A failed execve shows up as exit
 * code 127, not as a failure to start.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The name part of a "NAME=value" entry, with its "=".
std::string EnvName(const std::string& entry)
{
    // Keeping the "=" makes whole names compare: "HOME=/a" gives "HOME=", which differs from the
    // "HOMEPAGE=" of a longer name.
    const size_t eq = entry.find('=');
    return eq == std::string::npos ? entry + "=" : entry.substr(0, eq + 1);
}

// Everything the child needs is built before fork: between fork and exec only
// async-signal-safe calls are allowed in a threaded process.
struct TExecPlan {
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string input;  // the file standard input reads; /dev/null when empty
    // These point into the strings of args and env, so neither list may change after Build, and a
    // copy of the plan would still point into the original.
    std::vector<char*> argv;
    std::vector<char*> envp;

    bool Build(const std::vector<std::string>& command, const std::vector<std::string>& extraEnv,
               std::string& error)
    {
        if (command.empty()) {
            error = "empty command";
            return false;
        }
        // The lookup uses this process's PATH; a PATH in extraEnv reaches the child but has no say
        // in which program is found.
        path = FindProgram(command[0]);
        if (path.empty()) {
            error = "program not found: " + command[0];
            return false;
        }
        args = command;
        for (char** e = environ; e && *e; ++e)
            env.emplace_back(*e);
        // A variable the test sets replaces the caller's (and an earlier entry of
        // the test's own), or a developer's own settings (XDG_CONFIG_HOME, HOME)
        // would win and receive the test's files.
        for (const auto& extra : extraEnv) {
            const std::string name = EnvName(extra);
            std::erase_if(env, [&](const std::string& e) { return EnvName(e) == name; });
            env.push_back(extra);
        }
        // Pointers are taken only once both lists are complete, because a growing vector moves its
        // strings and would leave earlier pointers dangling. execve needs the closing null in each
        // array.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        return true;
    }
};

// Follows the shell's convention: exit(3) gives 3, and a death by SIGKILL (9) gives 128 + 9 = 137.
int StatusToCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

[[noreturn]] void ExecChild(const TExecPlan& plan, int outFd, int errFd)
{
    // The setting survives execve. Linux ties it to the thread that forked, so the child is also
    // killed when that thread ends before the process does.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The child starts as a service manager starts it: no signal blocked or
    // ignored by whatever ran the tests (nohup, a shell's background job).
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // execve resets caught signals to their default but leaves ignored ones ignored, hence the
    // explicit reset.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE})
        sigaction(sig, &standard, nullptr);
    int nullFd = open("/dev/null", O_RDWR);
    const int inFd = plan.input.empty() ? nullFd : open(plan.input.c_str(), O_RDONLY);
    if (inFd >= 0)
        dup2(inFd, STDIN_FILENO);
    // dup2 clears close-on-exec on the copy, so descriptors 1 and 2 stay open in the new program
    // while the original pipe or log descriptor closes at execve.
    dup2(outFd >= 0 ? outFd : nullFd, STDOUT_FILENO);
    dup2(errFd >= 0 ? errFd : nullFd, STDERR_FILENO);
    execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which exit()
    // would run and flush a second time.
    _exit(127);
}

} // namespace

std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* pathVar = std::getenv("PATH");
    std::string dirs = pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // An empty PATH entry is skipped, not taken as the current folder: "/a::/b" tries /a and /b.
    // The "<=" lets the last entry end at the string's end.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

TProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          const std::vector<std::string>& extraEnv, const std::string& inputFile)
{
    TProcessResult result;
    TExecPlan plan;
    if (!plan.Build(argv, extraEnv, result.error))
        return result;
    plan.input = inputFile;

    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these ends out of children started by other threads; a stray copy of a
    // write end would hold back the end of output.
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }

    pid_t pid = fork();
    if (pid == 0)
        ExecChild(plan, outPipe[1], errPipe[1]);
    // The parent must drop its own write ends, or read would never report the end of the output
    // and every run would last until the time-out.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.error = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    result.started = true;

    const auto deadline = Clock::now() + timeout;
    // Both pipes are watched together, since a child blocked on a full error pipe would never
    // finish the output a one-by-one reader waits for.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // Recomputed each round so that output does not extend the deadline. A remainder under 1
        // ms rounds to 0 and counts as timed out, so poll never gets a negative time, which would
        // mean no limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the finished stream drops out while the
                // other is still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = StatusToCode(status);
    return result;
}

TChildProcess::~TChildProcess()
{
    Stop(SIGKILL, std::chrono::seconds(5));
}

bool TChildProcess::Start(const std::vector<std::string>& argv, const std::string& logFile,
                          const std::vector<std::string>& extraEnv)
{
    // Running() also reaps a child that has ended by itself, so the same object can be started
    // again without a Stop.
    if (Running()) {
        error_ = "already running";
        return false;
    }
    TExecPlan plan;
    if (!plan.Build(argv, extraEnv, error_))
        return false;
    int logFd = -1;
    if (!logFile.empty()) {
        logFd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (logFd < 0) {
            error_ = "cannot open " + logFile + ": " + std::strerror(errno);
            return false;
        }
    }
    pid_t pid = fork();
    if (pid == 0)
        ExecChild(plan, logFd, logFd);
    if (logFd >= 0)
        close(logFd);
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    pid_ = pid;
    status_ = -1;
    usage_ = rusage{};
    return true;
}

// Returns true when no child is left to wait for, including when there was none. Without block it
// returns false while the child still runs.
bool TChildProcess::Reap(bool block)
{
    if (pid_ <= 0)
        return true;
    int status = 0;
    pid_t got;
    do {
        got = wait4(pid_, &status, block ? 0 : WNOHANG, &usage_);
    } while (got < 0 && errno == EINTR);
    if (got == 0)
        return false;
    // The pid is cleared even when wait4 fails, because the system may reuse the number and a
    // later kill would hit a stranger.
    status_ = got == pid_ ? StatusToCode(status) : -1;
    pid_ = -1;
    return true;
}

bool TChildProcess::Running()
{
    return pid_ > 0 && !Reap(false);
}

int TChildProcess::Stop(int signal, std::chrono::milliseconds grace)
{
    // A child already reaped, for example by Running(), still gives its stored exit status here.
    if (pid_ <= 0)
        return status_;
    kill(pid_, signal);
    const auto deadline = Clock::now() + grace;
    // Polling the child's exit is the only portable wait with a deadline here.
    while (!Reap(false)) {
        if (Clock::now() >= deadline) {
            // SIGKILL cannot be caught or ignored, so the wait that follows may block.
            kill(pid_, SIGKILL);
            Reap(true);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}
