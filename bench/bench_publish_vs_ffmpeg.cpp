// Publishing the busy lavfi picture: the shipped airlume process against the
// ffmpeg command line on the same picture and rate control, one after the other.
//
//   bench_publish_vs_ffmpeg [--format 360|720|1080|4K] [--pairs 5] [--seconds 20]
//
// 720p30 at 3 Mb/s unless --format says otherwise (360 at 1 Mb/s, 1080 at 6, 4K at 20).
// Exits 1 when a target is missed (printed at the start and with the verdict),
// 2 when no verdict could be reached.

#include "bench/PublishComparison.h"

int main(int argc, char** argv)
{
    const std::string format = bench::Arg(argc, argv, "--format", "720");
    bench::TPublishCase c;
    if (!bench::PublishCaseFor(format, 20, c)) {
        std::fprintf(stderr, "--format takes 360, 720, 1080 or 4K, not '%s'\n", format.c_str());
        return 2;
    }
    return bench::RunPublishComparison(bench::CaseFromArgs(c, argc, argv));
}
