// Publishing 1080p30 for a minute: does the engine keep up? Dropped and repeated
// frames as the writer counts them (breaks, buffer overflows), as the input
// delivered them, and as the server received them; the ffmpeg command line on
// the same work beside it.
//
//   bench_1080p [--seconds 60] [--size 1920x1080] [--fps 30] [--rounds 1]

#include "bench/BenchSupport.h"

int main(int argc, char** argv)
{
    if (bench::HasFlag(argc, argv, "--engine-child"))
        return bench::RunEngineChild(bench::EngineRunFromArgs(argc, argv));
    bench::EngineRun run = bench::EngineRunFromArgs(argc, argv);
    if (bench::Arg(argc, argv, "--size", "").empty()) {
        run.width = 1920;
        run.height = 1080;
    }
    if (bench::Arg(argc, argv, "--seconds", "").empty())
        run.seconds = 60;
    int rounds = std::max(1, std::atoi(bench::Arg(argc, argv, "--rounds", "1").c_str()));
    return bench::RunComparison(run, rounds, "publish 1080p");
}
