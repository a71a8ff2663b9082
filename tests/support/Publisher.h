// The real publisher executable run as a child process, in a temporary per-user
// folder, with its log and status file at hand.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

// A local end time `seconds` from now, as the command line takes it (whole
// seconds, like `date -d '+20 seconds'`).
inline std::string EndTimeIn(int seconds)
{
    using namespace std::chrono;
    auto target = system_clock::now() + std::chrono::seconds(seconds);
    std::time_t t = system_clock::to_time_t(target);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Every regular file below the folder, sorted.
inline std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Waits until a recording below the folder has grown past the size; its path,
// or the empty text when the time ran out.
inline std::string WaitForRecording(const std::string& folder, uintmax_t size, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto files = FilesBelow(folder);
        std::error_code ec;
        if (!files.empty() && std::filesystem::file_size(files.back(), ec) > size)
            return files.back();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

// Runs airlume-ctl with the arguments against the publishers of the runtime folder.
inline TProcessResult RunAirlumeCtl(const std::string& runtimeFolder, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{std::string(AIRLUME_BINARY_DIR) + "/airlume-ctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, std::chrono::seconds(30), {"XDG_RUNTIME_DIR=" + runtimeFolder});
}

class TPublisher {
public:
    // The publisher finds (and is found by) only the publishers of its runtime
    // folder: its own one unless the test gives a folder that several share.
    TPublisher() = default;
    explicit TPublisher(std::string runtimeFolder) : runtime_(std::move(runtimeFolder)) {}

    // Apart from the per-user folder: the two get different modes and checks.
    std::string RuntimeFolder() const { return runtime_.empty() ? config_.Path() + "/run" : runtime_; }

    // The per-user folder of the publisher, where its log, status and settings files live.
    std::string ConfigFolder() const { return config_.Path() + "/airlume/"; }
    std::string Binary() const { return std::string(AIRLUME_BINARY_DIR) + "/airlume"; }
    // What the process wrote to its standard output and error.
    std::string Output() const
    {
        std::ifstream in(config_.Path() + "/stdout.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Writes lines into the settings file's "Config" section before the start.
    void WriteSettings(const std::vector<std::string>& lines)
    {
        std::filesystem::create_directories(ConfigFolder());
        std::ofstream out(ConfigFolder() + "airlume.sav", std::ios::binary);
        out << "[Config]\r\n";
        for (const std::string& line : lines)
            out << line << "\r\n";
    }

    void WriteSinks(const std::string& content)
    {
        std::filesystem::create_directories(ConfigFolder());
        std::ofstream(ConfigFolder() + "sinks.ini", std::ios::binary) << content;
    }

    // Starts the publisher with the command-line parameters; wrapper (like
    // prlimit) comes first when given.
    bool Start(const std::vector<std::string>& params, const std::vector<std::string>& wrapper = {})
    {
        std::vector<std::string> argv = wrapper;
        argv.push_back(Binary());
        argv.insert(argv.end(), params.begin(), params.end());
        std::filesystem::create_directories(RuntimeFolder());
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + config_.Path(), "XDG_RUNTIME_DIR=" + RuntimeFolder(),
                                     "QT_QPA_PLATFORM=offscreen", "AIRLUME_CONNECTION_CHECK_URL=http://127.0.0.1:9/"};
        env.insert(env.end(), env_.begin(), env_.end());
        return process_.Start(argv, config_.Path() + "/stdout.txt", env);
    }

    // An environment entry ("NAME=value") for the next start; it wins over the
    // fixture's own and the test's.
    void SetEnv(const std::string& entry) { env_.push_back(entry); }

    // Waits for the process to end by itself; its exit code, or -1 when it was still there.
    int WaitExit(std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (process_.Running()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return process_.Stop();
    }

    void Signal(int sig) { ::kill(process_.Pid(), sig); }
    pid_t Pid() const { return process_.Pid(); }
    bool Running() { return process_.Running(); }

    // Waits until the publisher's record is in the runtime folder: from then on it can be controlled.
    bool WaitControllable(std::chrono::seconds timeout = std::chrono::seconds(30)) const
    {
        const std::string record = RuntimeFolder() + "/airlume/airlume-" + std::to_string(Pid()) + ".rec";
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!std::filesystem::exists(record)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // CPU and peak memory of the whole process, once it has ended.
    const rusage& Usage() const { return process_.Usage(); }
    int Stop() { return process_.Stop(SIGKILL); }

    std::string ReadFile(const std::string& name) const
    {
        std::ifstream in(ConfigFolder() + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Log(int instance) const { return ReadFile("airlume" + std::to_string(instance) + ".LOG"); }
    std::string Status(int instance) const { return ReadFile("Publisher" + std::to_string(instance) + ".dat"); }
    bool LogHas(int instance, const std::string& text) const { return Log(instance).find(text) != std::string::npos; }

    // Waits until the log holds the text.
    bool WaitLog(int instance, const std::string& text, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!LogHas(instance, text)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

private:
    std::vector<std::string> env_;
    TTempDir config_{"airlume-publisher"};
    std::string runtime_;
    TChildProcess process_;
};
