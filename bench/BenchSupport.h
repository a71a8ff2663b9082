// Shared by the engine benchmarks: child processes measured as a whole (CPU and
// peak memory from wait4), a local nginx RTMP server that records what it
// receives, ffprobe counts of what was published, and the engine's side of a
// run (test pattern in, writer out), which runs in a child of its own.
//
// Header-only: every .cpp in bench/ is a benchmark program of its own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/Engine.h"
#include "media/MediaSdk.h"
#include "media/ffmpeg/FFFrame.h"
#include "media/ffmpeg/FrameFactory.h"
#include "media/ffmpeg/LiveInput.h"
#include "bench/BenchProfiler.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------- processes

struct ProcessFigures {
    bool started = false;
    int exitCode = -1;  // 128 + signal when killed
    double userSeconds = 0;
    double systemSeconds = 0;
    long maxRssKb = 0;
    double wallSeconds = 0;
    std::string out;  // standard output

    double CpuSeconds() const { return userSeconds + systemSeconds; }
};

inline std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    for (const char* fixed : {"/usr/sbin/", "/sbin/"}) {
        std::string candidate = fixed + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

inline std::string SelfPath()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

// Starts argv[0] (a full path) without a shell: standard output to a pipe whose
// read end is returned in *outFd, standard error to errFile (or /dev/null).
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& errFile, int* outFd)
{
    int pipeFds[2] = {-1, -1};
    if (outFd && pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(outFd ? pipeFds[1] : devNull, STDOUT_FILENO);
        int err = errFile.empty() ? devNull : open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(err < 0 ? devNull : err, STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (outFd) {
        close(pipeFds[1]);
        if (pid < 0)
            close(pipeFds[0]);
        else
            *outFd = pipeFds[0];
    }
    return pid;
}

// Runs a program to its end and measures it as a whole. `whileRunning` runs on
// a thread of its own with the child's pid and a flag that turns false at its end.
inline ProcessFigures RunMeasured(const std::vector<std::string>& argv, const std::string& errFile,
                                  std::function<void(pid_t, const std::atomic<bool>&)> whileRunning = {})
{
    ProcessFigures figures;
    int outFd = -1;
    auto start = Clock::now();
    pid_t pid = Spawn(argv, errFile, &outFd);
    if (pid < 0)
        return figures;
    figures.started = true;
    std::atomic<bool> running{true};
    std::thread watcher;
    if (whileRunning)
        watcher = std::thread([&] { whileRunning(pid, running); });
    char buffer[4096];
    ssize_t n;
    while ((n = read(outFd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            figures.out.append(buffer, size_t(n));
    close(outFd);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    figures.wallSeconds = SecondsSince(start);
    running = false;
    if (watcher.joinable())
        watcher.join();
    figures.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    figures.userSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    figures.systemSeconds = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    figures.maxRssKb = usage.ru_maxrss;
    return figures;
}

// VmRSS of a live process in kB; -1 when it is gone.
inline long ResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// CPU seconds (user + system) of each thread of a live process so far, by
// thread id; threads keep the process's name unless they set their own.
struct ThreadTime {
    std::string name;
    double seconds = 0;
};

inline std::map<int, ThreadTime> ThreadTimes(pid_t pid)
{
    std::map<int, ThreadTime> times;
    static const double ticks = double(sysconf(_SC_CLK_TCK));
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error)
        return times;
    for (const auto& task : tasks) {
        std::string stat = [&] {
            std::ifstream in(task.path() / "stat");
            std::string line;
            std::getline(in, line);
            return line;
        }();
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        std::stringstream rest(stat.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int index = 3; rest >> field && index <= 15; ++index) {
            if (index == 14)
                utime = std::strtod(field.c_str(), nullptr);
            if (index == 15)
                stime = std::strtod(field.c_str(), nullptr);
        }
        int tid = std::atoi(task.path().filename().c_str());
        times[tid] = {stat.substr(open + 1, close - open - 1), (utime + stime) / ticks};
    }
    return times;
}

// Samples ThreadTimes until the process ends; a thread's figure is the last
// one seen, so a thread that ends between samples loses at most one period.
inline void TrackThreads(pid_t pid, const std::atomic<bool>& running, std::map<int, ThreadTime>& last)
{
    while (running) {
        for (auto& [tid, time] : ThreadTimes(pid))
            last[tid] = time;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The key=value lines a child printed.
inline std::map<std::string, std::string> ParseReport(const std::string& out)
{
    std::map<std::string, std::string> report;
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return report;
}

// ---------------------------------------------------------------- local nginx

inline int FreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

inline bool PortAccepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// nginx with its RTMP module on a free loopback port, recording every publish
// into its folder, so what each side sent can be counted afterwards.
class Nginx {
public:
    static constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

    explicit Nginx(std::string dir) : dir_(std::move(dir)) {}
    ~Nginx() { Stop(); }

    bool Start(std::string& error)
    {
        std::string nginx = FindProgram("nginx");
        if (nginx.empty() || access(kModule, R_OK) != 0) {
            error = "nginx or its RTMP module is not installed";
            return false;
        }
        port_ = FreeLoopbackPort();
        std::filesystem::create_directories(dir_ + "/records");
        std::ofstream conf(dir_ + "/nginx.conf");
        conf << "load_module " << kModule << ";\n"
             << "daemon off;\nmaster_process off;\n"
             << "pid " << dir_ << "/nginx.pid;\n"
             << "error_log " << dir_ << "/error.log warn;\n"
             << "events { worker_connections 64; }\n"
             << "rtmp { server { listen 127.0.0.1:" << port_ << "; chunk_size 4096;\n"
             << "  application live { live on; record all; record_path " << dir_ << "/records; } } }\n";
        conf.close();
        pid_ = Spawn({nginx, "-p", dir_, "-e", dir_ + "/error.log", "-c", dir_ + "/nginx.conf"},
                     dir_ + "/nginx.out", nullptr);
        for (int i = 0; i < 250 && pid_ > 0; ++i) {
            if (PortAccepts(port_))
                return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error = "nginx did not start (see " + dir_ + "/error.log)";
        Stop();
        return false;
    }

    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 250 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    std::string Url(const std::string& stream) const
    {
        return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream;
    }
    // nginx-rtmp names the recording after the stream.
    std::string Recording(const std::string& stream) const { return dir_ + "/records/" + stream + ".flv"; }

private:
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// ---------------------------------------------------------------- ffprobe

struct StreamCount {
    long videoPackets = -1;
    long audioPackets = -1;
    double durationSeconds = -1;
    long repeatedTimestamps = 0;  // video packets with the time of the one before
    long timestampGaps = 0;       // video packets more than 1.5 frame intervals after the one before
};

// Counts what a published recording holds, packet by packet.
inline StreamCount ProbeRecording(const std::string& file, double fps)
{
    StreamCount count;
    std::string ffprobe = FindProgram("ffprobe");
    if (ffprobe.empty())
        return count;
    ProcessFigures video = RunMeasured({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=pts_time", "-of", "csv=p=0", file},
                                       "");
    ProcessFigures audio = RunMeasured({ffprobe, "-v", "error", "-select_streams", "a:0", "-count_packets",
                                        "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", file},
                                       "");
    if (video.exitCode != 0)
        return count;
    // Packets come in decoding order; B-frames put presentation times out of order.
    std::vector<double> times;
    std::stringstream lines(video.out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            times.push_back(std::strtod(line.c_str(), nullptr));
    std::sort(times.begin(), times.end());
    count.videoPackets = long(times.size());
    for (size_t i = 1; i < times.size(); ++i) {
        double step = times[i] - times[i - 1];
        if (step < 1e-6)
            ++count.repeatedTimestamps;
        else if (step > 1.5 / fps)
            ++count.timestampGaps;
    }
    if (!times.empty())
        count.durationSeconds = times.back() - times.front() + 1.0 / fps;
    if (audio.exitCode == 0)
        count.audioPackets = std::strtol(audio.out.c_str(), nullptr, 10);
    return count;
}

// ---------------------------------------------------------------- the engine's side

struct EngineRun {
    int width = 1280;
    int height = 720;
    double fps = 30;
    double seconds = 20;
    std::string target;
    // The sink to read, by the name the program would select it with; a sinks
    // file, when given, is read instead of the per-user one.
    std::string sink = "test pattern";
    std::string sinksFile;
    // The same work as the command line it is compared with.
    std::string config = "video::codec='libx264' video::preset='veryfast' video::bitrate='3M' "
                         "video::gop='60' audio::codec='aac' audio::bitrate='128k'";
    // Read and drop the frames, no writer: what the live input alone costs.
    bool inputOnly = false;
    // Sample where the CPU goes and report it on standard error.
    bool profile = false;
};

inline std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return argv[i + 1];
    return fallback;
}

inline bool HasFlag(int argc, char** argv, const std::string& name)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] == name)
            return true;
    return false;
}

inline std::vector<std::string> EngineChildArgs(const EngineRun& run)
{
    return {SelfPath(),
            "--engine-child",
            "--size",
            std::to_string(run.width) + "x" + std::to_string(run.height),
            "--fps",
            std::to_string(run.fps),
            "--seconds",
            std::to_string(run.seconds),
            "--target",
            run.target,
            "--sink",
            run.sink,
            "--sinks-file",
            run.sinksFile,
            run.inputOnly ? "--input-only" : "--with-writer"};
}

// A sinks file whose one entry is the command line's own lavfi sources, so the
// engine can be compared on exactly the same pictures and sound.
inline bool WriteLavfiSinksFile(const EngineRun& run, const std::string& path, std::string& sinkName)
{
    sinkName = "lavfi testsrc2";
    std::ofstream file(path);
    file << "[Sinks]\r\n"
         << sinkName << "=lavfi:testsrc2=size=" << run.width << "x" << run.height << ":rate=" << run.fps
         << "[out0];sine=frequency=1000:sample_rate=48000[out1]\r\n";
    return bool(file);
}

inline EngineRun EngineRunFromArgs(int argc, char** argv)
{
    EngineRun run;
    std::string size = Arg(argc, argv, "--size", "1280x720");
    std::sscanf(size.c_str(), "%dx%d", &run.width, &run.height);
    run.fps = std::strtod(Arg(argc, argv, "--fps", "30").c_str(), nullptr);
    run.seconds = std::strtod(Arg(argc, argv, "--seconds", "20").c_str(), nullptr);
    run.target = Arg(argc, argv, "--target", "");
    run.sink = Arg(argc, argv, "--sink", run.sink);
    run.sinksFile = Arg(argc, argv, "--sinks-file", "");
    run.inputOnly = HasFlag(argc, argv, "--input-only");
    run.profile = HasFlag(argc, argv, "--profile");
    return run;
}

// An object of the engine by class id, or made directly where the engine's
// registration does not (yet) carry that class.
template <class I, class Concrete>
std::shared_ptr<I> EngineObject(const char* clsid)
{
    try {
        return CreateMediaObject<I>(clsid);
    } catch (const EMediaError&) {
        return std::make_shared<Concrete>();
    }
}

// CPU seconds this thread has used so far.
inline double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

inline std::string Attribute(const std::shared_ptr<IMNamedValues>& values, const std::string& name)
{
    std::string value;
    if (!values || values->GetAttribute(name, value) != M_OK)
        return "?";
    return value;
}

// The publisher's frame path without the rest of the program: the live input's
// test pattern read as the program thread reads it, a copy through the frame
// factory, and the writer fed with the program's default wait (-1).
// Prints key=value lines for the parent; the exit code is 0 when it ran.
inline int RunEngineChild(const EngineRun& run)
{
    if (!run.sinksFile.empty())
        setenv("AIRLUME_SINKS_FILE", run.sinksFile.c_str(), 1);
    try {
        RegisterFFmpegEngine();
        auto input = EngineObject<IMFDevice, FFLiveInput>(CLSID_MFLive);
        auto source = Query<IMFSource>(input);
        auto factory = EngineObject<IMFFactory, FFFrameFactory>(CLSID_MFFactory);
        auto writer = run.inputOnly ? nullptr : CreateMediaObject<IMFWriter>(CLSID_MFWriter);
        auto stats = writer ? Query<IMNamedValues>(writer) : nullptr;

        int count = 0, sink = -1;
        input->CountInputs(kCategorySinks, count);
        for (int i = 0; i < count && sink < 0; ++i) {
            std::string name;
            if (input->GetInputName(kCategorySinks, i, name) == M_OK && name == run.sink)
                sink = i;
        }
        if (sink < 0 || input->SelectInput(kCategorySinks, sink, "") != M_OK) {
            std::fprintf(stderr, "engine: cannot select the sink \"%s\"\n", run.sink.c_str());
            return 2;
        }
        M_AV_PROPS props = ZeroAVProps();
        props.vidProps.eVideoFormat = eMVF_Custom;
        props.vidProps.nWidth = run.width;
        props.vidProps.nHeight = run.height;
        props.vidProps.dblRate = run.fps;
        props.audProps.nChannels = 2;
        props.audProps.nSamplesPerSec = kEngineSampleRate;
        props.audProps.nBitsPerSample = 16;

        MResult opened = writer ? writer->OpenOutput(run.target, 1, run.config) : M_OK;
        if (opened != M_OK) {
            std::fprintf(stderr, "engine: OpenOutput failed (%d)\n", opened);
            return 3;
        }
        const long wanted = std::lround(run.seconds * run.fps);
        long pushed = 0, refused = 0, repeated = 0, gaps = 0, noSignal = 0;
        int64_t previousPts = -1;
        const int64_t intervalUs = std::llround(1e6 / run.fps);
        // The program thread's own share: CPU of this thread in each call.
        double readCpu = 0, pushCpu = 0;
        long maxBuffered = 0;  // the writer's queue at its longest, seen after each push
        const double setupCpu = ThreadCpuSeconds();
        if (run.profile)
            SamplingProfiler::Start(2000);
        auto start = Clock::now();
        while (pushed + refused < wanted) {
            IMFFramePtr frame, copy;
            double before = ThreadCpuSeconds();
            source->ReadFrameAs(props, 0, frame, "");
            if (frame)
                factory->CopyFrame(frame, 1, copy);
            double afterRead = ThreadCpuSeconds();
            readCpu += afterRead - before;
            if (!copy)
                continue;
            if (auto engineFrame = std::dynamic_pointer_cast<FFFrame>(copy)) {
                int64_t pts = engineFrame->PtsUs();
                if (previousPts >= 0 && pts == previousPts)
                    ++repeated;
                else if (previousPts >= 0 && pts - previousPts > intervalUs * 3 / 2)
                    ++gaps;
                previousPts = pts;
                noSignal += (engineFrame->Flags() & kFrameFlagNoSignal) != 0;
            }
            if (!writer || writer->PushFrame(copy, -1, "") == M_OK)
                ++pushed;
            else
                ++refused;
            pushCpu += ThreadCpuSeconds() - afterRead;
            if (stats)
                maxBuffered = std::max(maxBuffered, std::atol(Attribute(stats, "stat::buffered").c_str()));
        }
        double wall = SecondsSince(start);
        if (run.profile) {
            SamplingProfiler::Stop();
            SamplingProfiler::Report(12);
        }
        std::printf("frames_pushed=%ld\nframes_refused=%ld\ninput_repeated=%ld\ninput_gaps=%ld\n"
                    "no_signal=%ld\nloop_seconds=%.2f\nsetup_cpu_s=%.3f\nread_cpu_s=%.3f\npush_cpu_s=%.3f\n"
                    "max_buffered=%ld\n",
                    pushed, refused, repeated, gaps, noSignal, wall, setupCpu, readCpu, pushCpu, maxBuffered);
        for (const char* name : {"stat::frames_in", "stat::breaks_in", "stat::buffers_overflow",
                                 "stat::buffered"})
            std::printf("%s=%s\n", name, Attribute(stats, name).c_str());
        std::fflush(stdout);
        if (writer)
            writer->CloseOutput(1);
        input->CloseInput();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine: %s\n", e.what());
        return 4;
    }
}

// The command line doing the same work as RunEngineChild. With
// sameRateControl it also caps the rate as the engine's writer does for
// streaming (VBV: maximum rate = bit rate, buffer = two seconds' worth).
inline std::vector<std::string> FfmpegArgs(const EngineRun& run, bool sameRateControl = false)
{
    char size[64], rate[32], length[32];
    std::snprintf(size, sizeof size, "testsrc2=size=%dx%d:rate=%g", run.width, run.height, run.fps);
    std::snprintf(rate, sizeof rate, "%ld", std::lround(2 * run.fps));
    std::snprintf(length, sizeof length, "%g", run.seconds);
    std::vector<std::string> args = {
        FindProgram("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "warning", "-re", "-f", "lavfi", "-i",
        size, "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-c:v", "libx264", "-preset",
        "veryfast", "-b:v", "3M", "-g", rate, "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-t",
        length, "-f", "flv", run.target};
    if (sameRateControl)
        args.insert(args.begin() + 20, {"-maxrate", "3M", "-bufsize", "6M"});
    return args;
}

// A folder for one benchmark run, removed at the end unless asked to keep it.
class TempFolder {
public:
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/airlume-bench-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()))
            path_ = name.data();
    }
    ~TempFolder()
    {
        if (!path_.empty() && !std::getenv("AIRLUME_BENCH_KEEP")) {
            std::error_code error;
            std::filesystem::remove_all(path_, error);
        }
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// ---------------------------------------------------------------- one comparison

// The runs compared: the engine on its built-in test pattern (what a publisher
// started on "test pattern" does), the engine on the command line's own lavfi
// sources (the same pictures to encode), and the command line.
// ffmpeg-vbv is the command line with the engine's rate control added, for a
// like-for-like reading of eng-lavfi.
enum class Side { EnginePattern, EngineLavfi, Ffmpeg, FfmpegVbv };

inline const char* SideName(Side side)
{
    switch (side) {
    case Side::EnginePattern:
        return "engine";
    case Side::EngineLavfi:
        return "eng-lavfi";
    case Side::FfmpegVbv:
        return "ffmpeg-vbv";
    default:
        return "ffmpeg";
    }
}

struct SideFigures {
    Side side;
    int round;
    ProcessFigures process;
    StreamCount received;
    std::map<int, ThreadTime> threads;
};

// The busiest threads, in the order they were started (thread ids grow).
inline void PrintThreads(const SideFigures& f)
{
    std::vector<std::pair<int, ThreadTime>> threads(f.threads.begin(), f.threads.end());
    double sampled = 0;
    for (const auto& t : threads)
        sampled += t.second.seconds;
    std::printf("%s round %d threads (start order: cpu s):", SideName(f.side), f.round);
    int order = 0;
    for (const auto& [tid, time] : threads) {
        ++order;
        if (time.seconds >= 0.05)
            std::printf(" #%d %.2f", order, time.seconds);
    }
    std::printf("  [%zu threads, %.2f s sampled of %.2f s]\n", threads.size(), sampled, f.process.CpuSeconds());
}

inline void PrintSide(const SideFigures& f)
{
    const ProcessFigures& p = f.process;
    std::printf("%-10s %5d %8.2f %8.2f %8.2f %10.1f %8.2f %5d %8ld %8ld %6ld %6ld\n", SideName(f.side), f.round,
                p.CpuSeconds(), p.userSeconds, p.systemSeconds, p.maxRssKb / 1024.0, p.wallSeconds, p.exitCode,
                f.received.videoPackets, f.received.audioPackets, f.received.timestampGaps,
                f.received.repeatedTimestamps);
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the sides one after the other (never at once: they would share the two
// cores), `rounds` times, and prints their whole-process figures side by side.
inline int RunComparison(EngineRun run, int rounds, const std::string& title)
{
    TempFolder folder;
    if (folder.Path().empty()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    if (FindProgram("ffmpeg").empty()) {
        std::fprintf(stderr, "ffmpeg is not installed\n");
        return 1;
    }
    Nginx nginx(folder.Path() + "/nginx");
    std::string nginxError;
    bool rtmp = nginx.Start(nginxError);
    std::string lavfiSink;
    std::string sinksFile = folder.Path() + "/sinks.ini";
    if (!WriteLavfiSinksFile(run, sinksFile, lavfiSink)) {
        std::fprintf(stderr, "cannot write %s\n", sinksFile.c_str());
        return 1;
    }

    std::printf("%s: %dx%d %g fps, %g s, libx264 veryfast 3 Mb/s, GOP %ld, AAC 128 kb/s, FLV\n", title.c_str(),
                run.width, run.height, run.fps, run.seconds, std::lround(2 * run.fps));
    if (rtmp)
        std::printf("target: local nginx RTMP server, %s (recorded by nginx for counting)\n",
                    nginx.Url("<side>").c_str());
    else
        std::printf("target: FLV files in %s (%s)\n", folder.Path().c_str(), nginxError.c_str());
    std::printf("sides: engine = built-in test pattern; eng-lavfi = engine reading lavfi testsrc2 + sine "
                "(the command line's sources); ffmpeg = the command line; ffmpeg-vbv = the command line "
                "with the engine's rate control (-maxrate 3M -bufsize 6M)\n");

    auto streamName = [](Side side, int round) { return std::string(SideName(side)) + std::to_string(round); };
    auto recording = [&](const std::string& stream) {
        return rtmp ? nginx.Recording(stream) : folder.Path() + "/" + stream + ".flv";
    };
    std::vector<SideFigures> all;
    for (int round = 1; round <= rounds; ++round) {
        for (Side side : {Side::EnginePattern, Side::EngineLavfi, Side::Ffmpeg, Side::FfmpegVbv}) {
            std::string stream = streamName(side, round);
            EngineRun sideRun = run;
            sideRun.target = rtmp ? nginx.Url(stream) : recording(stream);
            if (side == Side::EngineLavfi) {
                sideRun.sink = lavfiSink;
                sideRun.sinksFile = sinksFile;
            }
            std::string errFile = folder.Path() + "/" + stream + ".err";
            SideFigures figures{side, round, {}, {}, {}};
            auto track = [&figures](pid_t pid, const std::atomic<bool>& running) {
                TrackThreads(pid, running, figures.threads);
            };
            bool cli = side == Side::Ffmpeg || side == Side::FfmpegVbv;
            figures.process = cli ? RunMeasured(FfmpegArgs(sideRun, side == Side::FfmpegVbv), errFile, track)
                                  : RunMeasured(EngineChildArgs(sideRun), errFile, track);
            if (figures.process.exitCode != 0)
                std::fprintf(stderr, "%s exited with %d:\n%s\n", stream.c_str(), figures.process.exitCode,
                             ReadText(errFile).c_str());
            all.push_back(figures);
        }
    }
    nginx.Stop();  // closes the recordings
    for (auto& figures : all)
        figures.received = ProbeRecording(recording(streamName(figures.side, figures.round)), run.fps);

    std::printf("\n%-10s %5s %8s %8s %8s %10s %8s %5s %8s %8s %6s %6s\n", "side", "round", "cpu_s", "user_s",
                "sys_s", "maxrss_MB", "wall_s", "exit", "video", "audio", "gaps", "repeat");
    std::map<Side, double> cpu;
    std::map<Side, long> rss;
    for (const auto& figures : all) {
        PrintSide(figures);
        cpu[figures.side] += figures.process.CpuSeconds();
        rss[figures.side] = std::max(rss[figures.side], figures.process.maxRssKb);
    }
    std::printf("(video/audio: packets nginx received; gaps/repeat: video timestamps more than 1.5 frames "
                "apart / equal)\n\n");
    const std::pair<Side, Side> pairs[] = {{Side::EnginePattern, Side::Ffmpeg},
                                           {Side::EngineLavfi, Side::Ffmpeg},
                                           {Side::EngineLavfi, Side::FfmpegVbv}};
    for (auto [side, cli] : pairs) {
        double ratio = cpu[cli] > 0 ? cpu[side] / cpu[cli] : 0.0;
        std::printf("CPU %s/%s: %.3f (%.2f s / %.2f s over %d round(s); target <= 1.05)%s\n", SideName(side),
                    SideName(cli), ratio, cpu[side], cpu[cli], rounds, ratio > 1.05 ? "  ABOVE TARGET" : "");
        std::printf("peak memory %s/%s: %.3f (%.1f MB / %.1f MB)\n", SideName(side), SideName(cli),
                    rss[cli] > 0 ? double(rss[side]) / rss[cli] : 0.0, rss[side] / 1024.0, rss[cli] / 1024.0);
    }
    for (const auto& figures : all)
        PrintThreads(figures);
    for (const auto& figures : all) {
        if (figures.side == Side::Ffmpeg || figures.side == Side::FfmpegVbv)
            continue;
        auto report = ParseReport(figures.process.out);
        std::printf("%s round %d:", SideName(figures.side), figures.round);
        for (const char* key : {"frames_pushed", "frames_refused", "input_repeated", "input_gaps", "no_signal",
                                "loop_seconds", "setup_cpu_s", "read_cpu_s", "push_cpu_s", "max_buffered", "stat::frames_in", "stat::breaks_in", "stat::buffers_overflow",
                                "stat::buffered"})
            std::printf(" %s=%s", key, report.count(key) ? report[key].c_str() : "?");
        std::printf("\n");
    }
    return 0;
}

} // namespace bench
