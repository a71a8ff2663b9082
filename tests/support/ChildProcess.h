// Child processes for tests, started without a shell: a program run to its end
// with a time-out, or a long-running one (a server) stopped on request.
#pragma once

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct TProcessResult {
    bool started = false;     // false: the program could not be run (see error)
    bool timedOut = false;    // killed at the time-out
    int exitCode = -1;        // the exit status, or 128 + signal when killed
    std::string out;          // everything written to standard output
    std::string err;          // everything written to standard error
    std::string error;        // why it could not be started

    bool Succeeded() const { return started && !timedOut && exitCode == 0; }
};

// Finds a program in PATH unless the name holds a "/"; empty when there is none.
std::string FindProgram(const std::string& name);

// Runs argv (argv[0] looked up in PATH) with standard input from inputFile
// (else /dev/null), collects its output and kills it with SIGKILL once the
// time-out has passed.
TProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          const std::vector<std::string>& extraEnv = {}, const std::string& inputFile = "");

// A child that runs until stopped. It is killed with the test process too
// (parent-death signal), so a crashed test leaves no server behind.
class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Standard output and error go to logFile (appended), or to /dev/null when empty.
    // extraEnv holds "NAME=value" entries added to this process's environment.
    bool Start(const std::vector<std::string>& argv, const std::string& logFile = "",
               const std::vector<std::string>& extraEnv = {});
    bool Running();
    // Sends the signal, waits up to grace for the child to end, then SIGKILL.
    // Returns the exit status (128 + signal when killed), -1 when none ran.
    int Stop(int signal = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(5));
    pid_t Pid() const { return pid_; }
    const std::string& Error() const { return error_; }
    // What the child used over its whole life (CPU times, peak resident size),
    // as the kernel reported it when the child was reaped; zero before.
    const rusage& Usage() const { return usage_; }

private:
    bool Reap(bool block);

    pid_t pid_ = -1;
    int status_ = -1;
    rusage usage_{};
    std::string error_;
};
