// Publishing 720p30 with a tone for 20 s: our engine against the ffmpeg command
// line on the same work, whole-process CPU and peak memory side by side.
//
//   bench_publish_vs_ffmpeg [--seconds 20] [--size 1280x720] [--fps 30] [--rounds 1]
//
// The engine's side runs as a child of this program (--engine-child), so its
// figures cover the whole process just as the command line's do. That child
// can be run alone to look closer:
//
//   bench_publish_vs_ffmpeg --engine-child --target out.flv [--seconds 20]
//       [--size 1280x720] [--fps 30] [--sink "test pattern"] [--sinks-file f.ini]
//       [--input-only] [--profile]
//
// --input-only reads without a writer; --profile samples where the CPU goes.

#include "bench/BenchSupport.h"

int main(int argc, char** argv)
{
    if (bench::HasFlag(argc, argv, "--engine-child"))
        return bench::RunEngineChild(bench::EngineRunFromArgs(argc, argv));
    bench::EngineRun run = bench::EngineRunFromArgs(argc, argv);
    int rounds = std::max(1, std::atoi(bench::Arg(argc, argv, "--rounds", "1").c_str()));
    return bench::RunComparison(run, rounds, "publish");
}
