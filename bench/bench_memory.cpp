// Does the shipped publisher's memory stay flat over a long publish, and over
// an outage of its server? Runs airlume on the test picture to a local nginx
// for --minutes and samples its resident memory every 10 s; with --outage S
// the server is gone for S seconds from the middle of the run.
//
//   bench_memory [--minutes 10] [--format 720|1080] [--bitrate 3M] [--outage 0]
//
// Target: after the warm-up (the first minute), resident memory grows by at
// most 10 MiB, outage or not; exits 1 when above, 2 when no verdict.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Nginx.h"
#include "support/Publisher.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kWarmupSeconds = 60;
constexpr double kGrowthTargetMiB = 10;
constexpr auto kSamplePeriod = std::chrono::seconds(10);

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return argv[i + 1];
    return fallback;
}

// VmRSS of a live process in KiB; -1 when it is gone.
long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Sample {
    double seconds;
    double residentMiB;
    bool serverUp;
};

} // namespace

int main(int argc, char** argv)
{
    const double minutes = std::strtod(Arg(argc, argv, "--minutes", "10").c_str(), nullptr);
    const double outage = std::strtod(Arg(argc, argv, "--outage", "0").c_str(), nullptr);
    const std::string format = Arg(argc, argv, "--format", "720");
    const std::string bitrate = Arg(argc, argv, "--bitrate", format == "1080" ? "6M" : "3M");
    const double total = minutes * 60;
    if (!(total > kWarmupSeconds + 20) || outage < 0 || outage > total - kWarmupSeconds) {
        std::fprintf(stderr, "usage: bench_memory [--minutes N > 1.4] [--format 720|1080] [--bitrate 3M] "
                             "[--outage S]\n");
        return 2;
    }
    std::printf("memory: airlume publishing the test picture at %s 30p, %s, for %g min%s\n", format.c_str(),
                bitrate.c_str(), minutes,
                outage > 0 ? (", server gone for " + std::to_string(int(outage)) + " s from the middle").c_str() : "");
    std::printf("target: growth after the first %.0f s <= %.0f MiB\n", kWarmupSeconds, kGrowthTargetMiB);

    TNginxRtmp server;
    if (!server.Start()) {
        std::fprintf(stderr, "nginx did not start: %s\n", server.LastError().c_str());
        return 2;
    }
    TPublisher publisher;
    const std::string config = "format='flv' video::codec='libx264' video::bitrate='" + bitrate +
                               "' audio::codec='aac' audio::bitrate='128k'";
    if (!publisher.Start({"5", server.Url("memory"), config, "test pattern", "OTHER", format, "30p", "", "",
                          EndTimeIn(int(total))})) {
        std::fprintf(stderr, "airlume did not start\n");
        return 2;
    }
    const auto start = Clock::now();
    const double outageFrom = total / 2, outageUntil = total / 2 + outage;
    std::vector<Sample> samples;
    double backAfter = -1;  // seconds from the server's return to the stream's
    auto nextSample = start + kSamplePeriod;
    while (publisher.Running()) {
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        if (outage > 0 && server.Running() && now >= outageFrom && now < outageUntil)
            server.Stop();
        else if (outage > 0 && !server.Running() && now >= outageUntil && !server.Start())
            std::fprintf(stderr, "nginx did not come back: %s\n", server.LastError().c_str());
        if (outage > 0 && backAfter < 0 && now >= outageUntil && server.BytesIn("memory") > 0)
            backAfter = now - outageUntil;
        if (Clock::now() >= nextSample) {
            nextSample += kSamplePeriod;
            long kib = ResidentKiB(publisher.Pid());
            if (kib > 0)
                samples.push_back({now, kib / 1024.0, server.Running()});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int exitCode = publisher.WaitExit(std::chrono::seconds(30));

    std::printf("\n%8s %10s %7s\n", "time_s", "VmRSS_MiB", "server");
    double settled = -1, highest = 0;
    for (const auto& s : samples) {
        std::printf("%8.0f %10.1f %7s\n", s.seconds, s.residentMiB, s.serverUp ? "up" : "gone");
        if (s.seconds >= kWarmupSeconds) {
            if (settled < 0)
                settled = s.residentMiB;
            highest = std::max(highest, s.residentMiB);
        }
    }
    if (exitCode != 0 || settled < 0) {
        std::printf("airlume ended with %d after %zu sample(s): no verdict\n%s", exitCode, samples.size(),
                    publisher.Output().c_str());
        return 2;
    }
    const double growth = highest - settled;
    std::printf("\nafter the warm-up: %.1f MiB; highest later: %.1f MiB; growth %+.1f MiB (target <= %.0f)%s\n",
                settled, highest, growth, kGrowthTargetMiB, growth > kGrowthTargetMiB ? "  ABOVE TARGET" : "");
    if (outage > 0 && backAfter >= 0)
        std::printf("the stream came back %.1f s after the server\n", backAfter);
    else if (outage > 0)
        std::printf("the stream did not come back after the outage\n");
    std::printf("peak resident (wait4): %.1f MiB\n", publisher.Usage().ru_maxrss / 1024.0);
    return growth > kGrowthTargetMiB ? 1 : 0;
}
