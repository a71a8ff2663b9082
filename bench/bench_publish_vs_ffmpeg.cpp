// Publishing 720p30 at 3 Mb/s: the shipped airlume process against the ffmpeg
// command line on the same picture and rate control, one after the other.
//
//   bench_publish_vs_ffmpeg [--pairs 5] [--seconds 20]
//
// Exits 1 when a target is missed (printed at the start and with the verdict),
// 2 when no verdict could be reached.

#include "bench/PublishComparison.h"

int main(int argc, char** argv)
{
    return bench::RunPublishComparison(bench::CaseFromArgs(bench::PublishCase("720", 1280, 720, 3, 20), argc, argv));
}
