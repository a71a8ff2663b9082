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
    bench::TPublishCase c;
    c.title = "1080p30 6 Mb/s";
    c.format = "1080";
    c.width = 1920;
    c.height = 1080;
    c.videoBitrate = "6M";
    c.bitsPerSecond = 6000000;
    c.seconds = 60;
    return bench::RunPublishComparison(bench::CaseFromArgs(c, argc, argv));
}
