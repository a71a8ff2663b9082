// Publishing 1080p30 at 6 Mb/s for a minute: the shipped airlume process
// against the ffmpeg command line on the same picture and rate control, one
// after the other; besides the cost, whether airlume dropped or repeated a
// frame in a pair where the command line kept real time.
//
//   bench_1080p [--pairs 5] [--seconds 60]
//
// Exits 1 when a target is missed, 2 when no verdict could be reached.

#include "bench/PublishComparison.h"

int main(int argc, char** argv)
{
    return bench::RunPublishComparison(bench::CaseFromArgs(bench::PublishCase("1080", 1920, 1080, 6, 60), argc, argv));
}
