// What a supervisor sees of a start that cannot become a broadcast: the
// process ends at once with status 2, names what is wrong in one line on
// standard error and in the log, and the health file's last word carries the
// same status. A destination the instance cannot use is refused rather than
// turned into a file, and a text that may be a key in disguise is shown nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/HealthReader.h"
#include "support/Publisher.h"

namespace {

using namespace std::chrono_literals;

const std::string kFlvConfig = "format='flv' video::codec='libx264' audio::codec='aac'";
const std::string kMp4Config = "format='mp4' video::codec='libx264' audio::codec='aac'";

struct TRefusedStart {
    std::string name;
    std::vector<std::string> params;
    int instance;         // whose log and health file to read
    std::string reason;   // in the line on standard error and in the log
};

void PrintTo(const TRefusedStart& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedStart : public ::testing::TestWithParam<TRefusedStart> {};

TEST_P(RefusedStart, EndsAtOnceWithStatusTwoAndSaysWhy)
{
    const TRefusedStart& c = GetParam();
    TPublisher publisher;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(publisher.Start(c.params));
    EXPECT_EQ(publisher.WaitExit(15s), 2) << publisher.Log(c.instance);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    const std::string line = "Essential parameters are missing: " + c.reason;
    EXPECT_NE(publisher.Output().find("airlume: " + line), std::string::npos) << publisher.Output();
    EXPECT_TRUE(publisher.LogHas(c.instance, line)) << publisher.Log(c.instance);
    THealth health;
    ASSERT_TRUE(ReadHealth(publisher, c.instance, health));
    EXPECT_EQ(health.state, kHealthEnded);
    EXPECT_EQ(health.exitCode, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedStart,
    ::testing::Values(
        TRefusedStart{"NoParameters", {}, 99, "no instance number (parameter 1)"},
        TRefusedStart{"InstanceOnly", {"5"}, 5, "no destination (parameter 2)"},
        TRefusedStart{"EmptyDestination", {"5", "", kFlvConfig, "test pattern", "OTHER", "240", "30p"}, 5,
                      "no destination (parameter 2)"},
        TRefusedStart{"UnreadableDestinationFile",
                      {"5", "@/nonexistent/airlume-key", kFlvConfig, "test pattern", "OTHER", "240", "30p"}, 5,
                      "no destination (parameter 2)"},
        TRefusedStart{"NoConfiguration", {"5", "rtmp://127.0.0.1:9/live/k", "", "test pattern"}, 5,
                      "no writer configuration (parameter 3)"},
        TRefusedStart{"NoSink", {"5", "rtmp://127.0.0.1:9/live/k", kFlvConfig, ""}, 5, "no sink (parameter 4)"},
        TRefusedStart{"UrlForARecording",
                      {"0", "rtmp://127.0.0.1:9/live/secretkey", kMp4Config, "test pattern", "OTHER", "240", "30p"}, 0,
                      "no usable destination (parameter 2): a recording instance records into a folder, and the "
                      "destination is a URL: rtmp://127.0.0.1:9/live/****"}),
    [](const ::testing::TestParamInfo<TRefusedStart>& info) { return info.param.name; });

// A Secret's data left base64-encoded (as some runtimes hand it over) is no
// URL: the stream ends with status 2, and the text, a key in another form,
// reaches no file, no output and no recording.
TEST(ExitStatus, AStreamWhoseDestinationIsNoUrlIsRefusedAndNotShown)
{
    const std::string encoded = "cnRtcDovLzEyNy4wLjAuMTo5L2xpdmUvc2VjcmV0a2V5";  // rtmp://127.0.0.1:9/live/secretkey
    TPublisher publisher;
    ASSERT_TRUE(publisher.Start({"5", encoded, kFlvConfig, "test pattern", "OTHER", "240", "30p"}));
    EXPECT_EQ(publisher.WaitExit(15s), 2) << publisher.Log(5);
    const std::string line = "Essential parameters are missing: no usable destination (parameter 2): a streaming "
                             "instance sends to a URL (rtmp://, srt://...), and the destination is none";
    EXPECT_TRUE(publisher.LogHas(5, line)) << publisher.Log(5);
    EXPECT_NE(publisher.Output().find(line), std::string::npos) << publisher.Output();
    EXPECT_EQ(publisher.Output().find(encoded), std::string::npos);
    for (const std::string& file : FilesBelow(publisher.ConfigFolder())) {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find(encoded), std::string::npos) << file;
    }
    EXPECT_FALSE(std::filesystem::exists(encoded)) << "no file is made of the text";
}

// The ends a supervisor must not restart: each leaves with status 0.
TEST(ExitStatus, AnEndAsAskedLeavesWithZero)
{
    TTempDir out("airlume-rec");
    TPublisher byTime, bySignal;
    ASSERT_TRUE(byTime.Start({"0", out.File("a"), kMp4Config, "test pattern", "OTHER", "240", "30p", "", "",
                              EndTimeIn(3)}));
    ASSERT_TRUE(bySignal.Start({"91", out.File("b"), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    ASSERT_TRUE(bySignal.WaitLog(91, "Airlume Sink Init", 15s)) << bySignal.Log(91);
    bySignal.Signal(SIGTERM);
    EXPECT_EQ(bySignal.WaitExit(15s), 0) << bySignal.Log(91);
    EXPECT_EQ(byTime.WaitExit(30s), 0) << byTime.Log(0);
}

} // namespace
