// What do quarter-second fragments cost a recording? The shipped publisher
// records the test picture to MP4 with its default fragments (at each
// keyframe and at least four times a second) and with fragments at each
// keyframe only (every two seconds), one run after the other, alternating.
//
//   bench_fragments [--pairs 3] [--seconds 20] [--format 720] [--bitrate 3M]
//
// Per run: CPU seconds per media second (the whole process, from wait4) and
// bytes per media second of the file. The headers of a fragment cost the same
// whatever the picture, so the size is judged in bytes: the test picture
// compresses far below its rate. Targets: the median CPU ratio at most 1.02
// and at most 1,000 bytes more a second; exits 1 when above, 2 when no verdict.

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Probe.h"
#include "support/Publisher.h"

namespace {

constexpr double kCpuRatioTarget = 1.02;
constexpr double kExtraBytesTarget = 1000;

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return argv[i + 1];
    return fallback;
}

double CpuSeconds(const rusage& usage)
{
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

struct TRun {
    double cpuPerSecond = 0;
    double bytesPerSecond = 0;
};

// One recording until its end time; all zero when it failed.
TRun Record(const std::string& extra, int seconds, const std::string& format, const std::string& bitrate)
{
    TTempDir out("airlume-fragments");
    TPublisher publisher;
    const std::string config = "format='mp4' video::codec='libx264' video::bitrate='" + bitrate +
                               "' audio::codec='aac' audio::bitrate='128k'" + extra;
    if (!publisher.Start({"0", out.Path(), config, "test pattern", "OTHER", format, "30p", "", "",
                          EndTimeIn(seconds)})) {
        std::fprintf(stderr, "airlume did not start\n");
        return {};
    }
    if (const int code = publisher.WaitExit(std::chrono::seconds(seconds + 60)); code != 0) {
        std::fprintf(stderr, "airlume ended with %d:\n%s\n", code, publisher.Output().c_str());
        return {};
    }
    const std::vector<std::string> files = FilesBelow(out.Path());
    const TProbeResult probe = files.size() == 1 ? ProbeMedia(files[0]) : TProbeResult{};
    if (!probe.ok || probe.duration <= 0) {
        std::fprintf(stderr, "%zu file(s) in %s; %s\n", files.size(), out.Path().c_str(), probe.error.c_str());
        return {};
    }
    std::error_code ec;
    const double bytes = static_cast<double>(std::filesystem::file_size(files[0], ec));
    return {CpuSeconds(publisher.Usage()) / probe.duration, bytes / probe.duration};
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int pairs = std::atoi(Arg(argc, argv, "--pairs", "3").c_str());
    const int seconds = std::atoi(Arg(argc, argv, "--seconds", "20").c_str());
    const std::string format = Arg(argc, argv, "--format", "720");
    const std::string bitrate = Arg(argc, argv, "--bitrate", "3M");
    if (pairs < 1 || seconds < 5) {
        std::fprintf(stderr, "usage: bench_fragments [--pairs N >= 1] [--seconds S >= 5] [--format 720] [--bitrate 3M]\n");
        return 2;
    }
    double load[3] = {};
    if (getloadavg(load, 3) > 0)
        std::printf("load average at the start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("fragments: %d pairs of %d s recordings at %s 30p, %s; target: CPU ratio <= %.2f, "
                "<= %.0f more bytes a second\n",
                pairs, seconds, format.c_str(), bitrate.c_str(), kCpuRatioTarget, kExtraBytesTarget);
    // Fragments at each keyframe only: the container's own rule without the
    // time limit.
    const std::string keyframesOnly = " frag_duration='2000000000'";
    std::vector<double> cpuRatios, sizeRatios, extraBytes;
    std::printf("%6s %14s %14s %14s %14s\n", "pair", "cpu/s quarter", "cpu/s gop", "B/s quarter", "B/s gop");
    for (int i = 0; i < pairs; ++i) {
        TRun quarter, gop;
        if (i % 2 == 0) {
            quarter = Record("", seconds, format, bitrate);
            gop = Record(keyframesOnly, seconds, format, bitrate);
        } else {
            gop = Record(keyframesOnly, seconds, format, bitrate);
            quarter = Record("", seconds, format, bitrate);
        }
        if (quarter.bytesPerSecond <= 0 || gop.bytesPerSecond <= 0) {
            std::printf("%6d a recording failed\n", i + 1);
            continue;
        }
        std::printf("%6d %14.3f %14.3f %14.0f %14.0f\n", i + 1, quarter.cpuPerSecond, gop.cpuPerSecond,
                    quarter.bytesPerSecond, gop.bytesPerSecond);
        cpuRatios.push_back(quarter.cpuPerSecond / gop.cpuPerSecond);
        sizeRatios.push_back(quarter.bytesPerSecond / gop.bytesPerSecond);
        extraBytes.push_back(quarter.bytesPerSecond - gop.bytesPerSecond);
    }
    if (cpuRatios.empty())
        return 2;
    const double cpu = Median(cpuRatios), extra = Median(extraBytes);
    std::printf("median CPU ratio %.3f, size ratio %.4f (%+.0f B/s)\n", cpu, Median(sizeRatios), extra);
    const bool ok = cpu <= kCpuRatioTarget && extra <= kExtraBytesTarget;
    std::printf("verdict: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
