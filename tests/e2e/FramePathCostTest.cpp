// What a busy picture costs the shipped publisher, counted where the count does
// not depend on the machine: minor page faults per picture in the steady state.
// A picture-sized buffer made afresh for every picture (rather than taken from a
// pool, or from a heap that keeps such blocks) faults in every one of its pages:
// a 720p picture is 338 pages, and a publisher that did so faulted 240 to 680 a
// picture here. The ffmpeg command line on the same work (lavfi testsrc2 and a
// tone, libx264 veryfast, AAC, fragmented MP4) faults about one a picture once
// running, the publisher three or four (its health and status files beside the
// pictures). The bound leaves room for a queue that grows under a loaded
// machine, and stays a tenth of one picture's pages.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "support/HealthReader.h"
#include "support/Publisher.h"

namespace {

using namespace std::chrono_literals;

constexpr double kFaultsPerPictureBound = 40;

struct TCostCase {
    std::string name;
    std::string source;  // the lavfi picture the sinks file names
    std::string format;  // the publisher's output format
    std::string encoderSize;  // video::size, when the encoder scales
};

void PrintTo(const TCostCase& c, std::ostream* os)
{
    *os << c.name;
}

// Minor page faults of the whole process so far, from /proc/PID/stat; -1 when unreadable.
long MinorFaults(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // After the command's name: state, ppid, pgrp, session, tty, tpgid, flags, minflt.
    for (int i = 0; i < 8; ++i)
        if (!(fields >> field))
            return -1;
    return std::strtol(field.c_str(), nullptr, 10);
}

struct TSample {
    long faults = -1;
    int64_t frames = 0;
};

TSample Sample(const TPublisher& publisher)
{
    THealth health;
    TSample s;
    if (ReadHealth(publisher, 0, health))
        s.frames = health.framesIn;
    s.faults = MinorFaults(publisher.Pid());
    return s;
}

class FramePathCostTest : public ::testing::TestWithParam<TCostCase> {};

TEST_P(FramePathCostTest, ABusyPictureFaultsFewPagesPerPicture)
{
    const TCostCase& c = GetParam();
    TTempDir recordings("airlume-cost");
    TPublisher publisher;
    publisher.WriteSinks("[Sinks]\r\nbusy=lavfi:" + c.source +
                         "[out0];sine=frequency=1000:sample_rate=48000[out1]\r\n");
    ASSERT_TRUE(publisher.Start({"0", recordings.Path(),
                                 "format='mp4' video::codec='libx264' video::preset='veryfast' "
                                 "video::bitrate='3M' audio::codec='aac' audio::bitrate='128k'" +
                                     (c.encoderSize.empty() ? "" : " video::size='" + c.encoderSize + "'"),
                                 "busy", "OTHER", c.format, "30p", "", "", EndTimeIn(30)}));
    // The start (encoders, the first fragments, the heap growing to its size) is
    // not the steady state; two seconds of pictures are.
    THealth health;
    ASSERT_TRUE(WaitHealth(publisher, 0, health, [](const THealth& h) { return h.framesIn >= 60; }, 30s))
        << publisher.Log(0);
    const TSample first = Sample(publisher);
    std::this_thread::sleep_for(5s);
    const TSample last = Sample(publisher);
    publisher.Signal(SIGTERM);
    EXPECT_EQ(publisher.WaitExit(30s), 0);

    ASSERT_GE(first.faults, 0);
    ASSERT_GE(last.faults, first.faults);
    const int64_t pictures = last.frames - first.frames;
    ASSERT_GE(pictures, 30) << "the publisher took too few pictures to judge:\n" << publisher.Log(0);
    const double perPicture = double(last.faults - first.faults) / double(pictures);
    EXPECT_LE(perPicture, kFaultsPerPictureBound)
        << (last.faults - first.faults) << " minor faults over " << pictures << " pictures";
    std::cout << c.name << ": " << perPicture << " minor faults a picture over " << pictures << " pictures\n";
}

INSTANTIATE_TEST_SUITE_P(
    BusyPictures, FramePathCostTest,
    ::testing::Values(
        // The source at the output's size: pictures pass to the encoder as they are.
        TCostCase{"SameSize", "testsrc2=size=1280x720:rate=30", "720", ""},
        // A smaller source: every picture is scaled on its way in.
        TCostCase{"Scaled", "testsrc2=size=960x540:rate=30", "720", ""},
        // Another pixel format: every picture is converted on its way in.
        TCostCase{"Converted", "testsrc2=size=1280x720:rate=30,format=rgb24", "720", ""},
        // Another size for the encoder: every picture is scaled on its way out.
        TCostCase{"ScaledForTheEncoder", "testsrc2=size=1280x720:rate=30", "720", "960x540"}),
    [](const ::testing::TestParamInfo<TCostCase>& info) { return info.param.name; });

} // namespace
