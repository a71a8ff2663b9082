// Does the engine's memory stay flat over a long publish? Runs the engine's
// side (test pattern to a writer) for --minutes N and samples its VmRSS every
// 10 s; compares the first sample after the warm-up with the last.
//
//   bench_memory [--minutes 10] [--size 1280x720] [--fps 30] [--warmup 30]

#include "bench/BenchSupport.h"

namespace {

struct Sample {
    double seconds;
    long rssKb;
};

// Samples every `period` seconds until the child ends; waits in short steps so
// the end of the child is not held up.
std::vector<Sample> SampleResident(pid_t pid, const std::atomic<bool>& running, double period)
{
    std::vector<Sample> samples;
    auto start = bench::Clock::now();
    double next = period;
    while (running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        double now = bench::SecondsSince(start);
        if (now < next)
            continue;
        next += period;
        long rss = bench::ResidentKb(pid);
        if (rss > 0)
            samples.push_back({now, rss});
    }
    return samples;
}

} // namespace

int main(int argc, char** argv)
{
    if (bench::HasFlag(argc, argv, "--engine-child"))
        return bench::RunEngineChild(bench::EngineRunFromArgs(argc, argv));

    double minutes = std::strtod(bench::Arg(argc, argv, "--minutes", "10").c_str(), nullptr);
    double warmup = std::strtod(bench::Arg(argc, argv, "--warmup", "30").c_str(), nullptr);
    if (!(minutes > 0) || !(warmup >= 0)) {
        std::fprintf(stderr, "usage: bench_memory [--minutes N] [--size WxH] [--fps F] [--warmup S]\n");
        return 1;
    }
    bench::EngineRun run = bench::EngineRunFromArgs(argc, argv);
    run.seconds = minutes * 60;

    bench::TempFolder folder;
    bench::Nginx nginx(folder.Path() + "/nginx");
    std::string nginxError;
    bool rtmp = nginx.Start(nginxError);
    run.target = rtmp ? nginx.Url("memory") : folder.Path() + "/memory.flv";
    std::printf("memory: %dx%d %g fps for %g min to %s%s\n", run.width, run.height, run.fps, minutes,
                run.target.c_str(), rtmp ? "" : (" (" + nginxError + ")").c_str());

    std::vector<Sample> samples;
    bench::ProcessFigures figures = bench::RunMeasured(
        bench::EngineChildArgs(run), folder.Path() + "/engine.err",
        [&](pid_t pid, const std::atomic<bool>& running) { samples = SampleResident(pid, running, 10.0); });
    nginx.Stop();

    std::printf("\n%8s %10s\n", "time_s", "VmRSS_MB");
    for (const auto& s : samples)
        std::printf("%8.0f %10.1f\n", s.seconds, s.rssKb / 1024.0);
    auto first = std::find_if(samples.begin(), samples.end(),
                              [&](const Sample& s) { return s.seconds >= warmup; });
    if (figures.exitCode != 0 || first == samples.end() || samples.size() < 2) {
        std::printf("engine exited with %d; %zu sample(s): no verdict\n", figures.exitCode, samples.size());
        return 1;
    }
    const Sample& last = samples.back();
    double span = (last.seconds - first->seconds) / 60.0;
    double growthKb = double(last.rssKb - first->rssKb);
    std::printf("\nafter warm-up (%.0f s): %.1f MB; last (%.0f s): %.1f MB; change %+.1f MB",
                first->seconds, first->rssKb / 1024.0, last.seconds, last.rssKb / 1024.0, growthKb / 1024.0);
    if (span > 0)
        std::printf(" (%+.2f MB/min)", growthKb / 1024.0 / span);
    // Allocators settle for a while after the warm-up; the second half shows a leak on its own.
    const Sample& middle = samples[samples.size() / 2];
    if (middle.seconds > first->seconds && last.seconds > middle.seconds)
        std::printf("\nsecond half (%.0f s to %.0f s): %+.1f MB (%+.3f MB/min)", middle.seconds, last.seconds,
                    (last.rssKb - middle.rssKb) / 1024.0,
                    (last.rssKb - middle.rssKb) / 1024.0 / ((last.seconds - middle.seconds) / 60.0));
    std::printf("\npeak (ru_maxrss): %.1f MB; CPU %.1f s over %.0f s wall\n", figures.maxRssKb / 1024.0,
                figures.CpuSeconds(), figures.wallSeconds);
    auto report = bench::ParseReport(figures.out);
    for (const char* key : {"frames_pushed", "frames_refused", "stat::frames_in", "stat::breaks_in",
                            "stat::buffers_overflow"})
        std::printf("%s=%s\n", key, report.count(key) ? report[key].c_str() : "?");
    return 0;
}
