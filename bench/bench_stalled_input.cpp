// What a live input costs while it has nothing to give: the program thread
// reads in a loop with wait 0 and no pause of its own, exactly as it does on
// a dead feed. Target: under 1% of one core.
//
// Cases: a UDP sink that receives nothing (no-signal off), no sink selected
// at all (an unknown sink name), and the same UDP sink with no-signal on
// (which then makes a black frame with silence 30 times a second).
//
// Usage: bench_stalled_input [--seconds N]   (default 10 per case)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "media/ffmpeg/LiveInput.h"
#include "support/Nginx.h"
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
    std::ofstream(sinks) << "[Sinks]\nstalled=udp://127.0.0.1:" << FreeLoopbackPort() << "\n";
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
    return ok ? 0 : 1;
}
