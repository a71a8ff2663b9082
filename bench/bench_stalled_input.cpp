// What a live input costs while it has nothing to give: the program thread
// reads in a loop with wait 0 and no pause of its own, exactly as it does on
// a dead feed. Target: under 1% of one core.
//
// Cases: a UDP sink that receives nothing (no-signal off), no sink selected
// at all (an unknown sink name), and the same UDP sink with no-signal on
// (which then makes a black frame with silence 30 times a second).
//
// Last, the same for the shipped program: an airlume process publishing from
// that silent sink, its CPU from its 5th second on (start-up left out).
//
// Usage: bench_stalled_input [--seconds N]   (default 10 per case)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "media/ffmpeg/input/LiveInput.h"
#include "support/Nginx.h"
#include "support/Publisher.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

struct Figures {
    double cpuPercent = 0;
    double readsPerSecond = 0;
    double framesPerSecond = 0;
};

Figures Measure(FFLiveInput& input, double seconds)
{
    M_AV_PROPS props = ZeroAVProps();
    props.vidProps.nWidth = 1280;
    props.vidProps.nHeight = 720;
    props.vidProps.dblRate = 30;
    props.audProps.nChannels = 2;
    // Let the capture thread settle into its blocked read first.
    for (auto until = Clock::now() + std::chrono::seconds(1); Clock::now() < until;) {
        IMFFramePtr frame;
        input.ReadFrameAs(props, 0, frame, "");
    }
    long reads = 0, frames = 0;
    const double cpuStart = CpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        IMFFramePtr frame;
        input.ReadFrameAs(props, 0, frame, "");
        ++reads;
        frames += frame != nullptr;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    Figures f;
    f.cpuPercent = 100.0 * (CpuSeconds() - cpuStart) / wall;
    f.readsPerSecond = reads / wall;
    f.framesPerSecond = frames / wall;
    return f;
}

void Report(const char* name, const Figures& f, bool judged)
{
    std::printf("%-34s cpu=%6.3f%% of a core  reads/s=%7.1f  frames/s=%5.1f%s\n", name,
                f.cpuPercent, f.readsPerSecond, f.framesPerSecond,
                judged ? (f.cpuPercent < 1.0 ? "  (under 1%: ok)" : "  (OVER the 1% target)") : "");
}

// User + system CPU seconds of a live process so far; -1 when it is gone.
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: fields count from the last ')'.
    size_t end = text.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

Figures MeasurePublisher(const std::string& sinksContent, double seconds)
{
    Figures f;
    TNginxRtmp server;
    TPublisher publisher;
    publisher.WriteSinks(sinksContent);
    if (!server.Start() ||
        !publisher.Start({"6", server.Url("silent"), "format='flv' video::codec='libx264' audio::codec='aac'",
                          "stalled", "OTHER", "720", "30p"})) {
        std::fprintf(stderr, "cannot start nginx or airlume: %s\n", server.LastError().c_str());
        f.cpuPercent = 100;
        return f;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double before = ProcessCpuSeconds(publisher.Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double after = ProcessCpuSeconds(publisher.Pid());
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    f.cpuPercent = before < 0 || after < 0 ? 100 : 100.0 * (after - before) / wall;
    publisher.Signal(SIGTERM);
    publisher.WaitExit(std::chrono::seconds(15));
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1.0, std::atof(argv[i + 1]));

    TTempDir folder("airlume-bench");
    const std::string sinks = folder.File("sinks.ini");
    // Nobody sends to a port nothing listens on: the feed stays silent.
    const std::string sinksContent = "[Sinks]\nstalled=udp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "\n";
    std::ofstream(sinks) << sinksContent;
    SetMediaLogSink([](const std::string& line) { std::fprintf(stderr, "media: %s\n", line.c_str()); });

    std::printf("live input with nothing to give, read with wait 0 for %.0f s per case\n", seconds);
    bool ok = true;
    {
        FFLiveInput input(sinks);
        int count = 0;
        input.CountInputs(kCategorySinks, count);
        input.SetProperty("no_signal.enabled", "false");
        input.SelectInput(kCategorySinks, count - 1, "");
        Figures f = Measure(input, seconds);
        Report("stalled UDP sink, no-signal off", f, true);
        ok = ok && f.cpuPercent < 1.0;
    }
    {
        FFLiveInput input(sinks);
        input.SelectInput(kCategorySinks, -1, "");
        Figures f = Measure(input, seconds);
        Report("no sink selected (index -1)", f, true);
        ok = ok && f.cpuPercent < 1.0;
    }
    {
        FFLiveInput input(sinks);
        int count = 0;
        input.CountInputs(kCategorySinks, count);
        input.SetProperty("no_signal.enabled", "true");
        input.SelectInput(kCategorySinks, count - 1, "");
        Report("stalled UDP sink, no-signal on", Measure(input, seconds), false);
    }
    {
        Figures f = MeasurePublisher(sinksContent, seconds);
        Report("airlume process, stalled UDP sink", f, true);
        ok = ok && f.cpuPercent < 1.0;
    }
    return ok ? 0 : 1;
}
