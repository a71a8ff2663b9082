// The status file as a controlling program reads it from a real publisher:
// its word after an error, and its two-second heartbeat.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <iostream>

#include "support/Publisher.h"
#include "support/SilentProbePage.h"

namespace {

using namespace std::chrono_literals;

const std::string kMp4Config = "format='mp4' video::codec='libx264' audio::codec='aac'";

// The status word: the second of the file's seven lines.
std::string StatusWord(const std::string& status)
{
    const size_t first = status.find("\r\n");
    if (first == std::string::npos)
        return "";
    const size_t second = status.find("\r\n", first + 2);
    return second == std::string::npos ? "" : status.substr(first + 2, second - first - 2);
}

TEST(StatusFile, BroadcastEndedForMissingEssentialsSaysErro)
{
    struct TCase { std::vector<std::string> params; int instance; };
    const TCase cases[] = {
        {{}, 99},
        {{"5", "rtmp://127.0.0.1:9/live/key", kMp4Config, ""}, 5},
        {{"0", "", kMp4Config, "test pattern"}, 0},
    };
    for (const TCase& c : cases) {
        TPublisher publisher;
        ASSERT_TRUE(publisher.Start(c.params));
        EXPECT_EQ(publisher.WaitExit(10s), 2) << "missing parameters";
        EXPECT_EQ(StatusWord(publisher.Status(c.instance)), "ERRO") << publisher.Status(c.instance);
    }
}

// The stall check gives up after more than ten fruitless full restarts of a
// recording that never gets a frame; the status thread goes on to the end.
TEST(StatusFile, ErrorWordStaysUntilTheProcessIsGone)
{
    TTempDir out("airlume-rec");
    TPublisher publisher;
    publisher.WriteSettings({"FramesErrorLimit=0"});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(publisher.Start({"92", out.Path(), kMp4Config, "no such camera", "OTHER", "480", "30p"}));

    bool sawError = false;
    std::string afterError;
    int code = -1;
    auto deadline = start + 240s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string word = StatusWord(publisher.Status(92));
        if (word == "ERRO" && !sawError) {
            sawError = true;
            std::cout << "[ figure ] stall check gave up after "
                      << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()
                      << " s" << std::endl;
        } else if (sawError && !word.empty() && word != "ERRO") {
            afterError = word;
        }
        if (!publisher.Running()) {
            code = publisher.WaitExit(1s);
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(sawError) << publisher.Log(92);
    EXPECT_EQ(afterError, "") << "the status word changed back after the error";
    EXPECT_EQ(StatusWord(publisher.Status(92)), "ERRO");
    EXPECT_EQ(code, 4) << "the writer did not recover";
    EXPECT_TRUE(publisher.LogHas(92, "OnErrorWriterProgram Event"));
}

// When the file was last replaced, to the nanosecond; 0 when it is not there.
int64_t ChangeStamp(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return 0;
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The probe page named by the instance's setting: asked, and named in the log
// with the setting when it gives no answer.
TEST(ConnectionCheck, AsksThePageOfTheSettings)
{
    TSilentProbePage page;
    ASSERT_TRUE(page.Ready());
    TTempDir out("airlume-rec");
    TPublisher publisher;
    publisher.SetEnv("AIRLUME_CONNECTION_CHECK_URL=");
    publisher.WriteSettings({"ConnectionCheckURL92=" + page.Url()});
    ASSERT_TRUE(publisher.Start({"92", out.Path(), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (!publisher.LogHas(92, "Connection check: no answer from ") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    publisher.Signal(SIGTERM);
    EXPECT_EQ(publisher.WaitExit(15s), 0);
    EXPECT_TRUE(page.Asked());
    EXPECT_TRUE(publisher.LogHas(92, "Connection check: no answer from " + page.Url())) << publisher.Log(92);
    EXPECT_TRUE(publisher.LogHas(92, "ConnectionCheckURL92 in the settings")) << publisher.Log(92);
}

TEST(ConnectionCheck, ASettingThatIsNoWebAddressIsLoggedAndNotOpened)
{
    TTempDir out("airlume-rec");
    TPublisher publisher;
    publisher.SetEnv("AIRLUME_CONNECTION_CHECK_URL=");
    publisher.WriteSettings({"ConnectionCheckURL92=file:///etc/passwd"});
    ASSERT_TRUE(publisher.Start({"92", out.Path(), kMp4Config, "test pattern", "OTHER", "240", "30p", "", "",
                                 EndTimeIn(2)}));
    EXPECT_EQ(publisher.WaitExit(20s), 0);
    EXPECT_TRUE(publisher.LogHas(92, "ConnectionCheckURL92 is not an http:// or https:// address (file:///etc/passwd)"))
        << publisher.Log(92);
}

TEST(StatusFile, HeartbeatKeepsItsPeriodWhileTheProbePageIsSilent)
{
    TSilentProbePage page;
    ASSERT_TRUE(page.Ready());
    TTempDir out("airlume-rec");
    TPublisher publisher;
    publisher.SetEnv("AIRLUME_CONNECTION_CHECK_URL=" + page.Url());
    ASSERT_TRUE(publisher.Start({"92", out.Path(), kMp4Config, "test pattern", "OTHER", "480", "30p", "", "",
                                 EndTimeIn(36)}));
    const std::string status = publisher.ConfigFolder() + "Publisher92.dat";

    // Every replacement of the file, seen by polling its change stamp.
    std::vector<std::chrono::steady_clock::time_point> writes;
    int64_t last = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (publisher.Running() && std::chrono::steady_clock::now() < deadline) {
        const int64_t stamp = ChangeStamp(status);
        if (stamp != 0 && stamp != last) {
            writes.push_back(std::chrono::steady_clock::now());
            last = stamp;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(publisher.WaitExit(10s), 0);
    ASSERT_GE(writes.size(), 12u) << publisher.Log(92);
    // The first write is start-up's, the last may be the end's: judge the heartbeats between.
    std::chrono::milliseconds largest{0};
    for (size_t i = 2; i + 1 < writes.size(); ++i)
        largest = std::max(largest, std::chrono::duration_cast<std::chrono::milliseconds>(writes[i] - writes[i - 1]));
    std::cout << "[ figure ] largest gap between status-file writes: " << largest.count() << " ms over "
              << writes.size() << " writes" << std::endl;
    RecordProperty("largest_heartbeat_gap_ms", static_cast<int>(largest.count()));
    EXPECT_TRUE(page.Asked()) << "the connection check asked the silent probe page";
    EXPECT_TRUE(publisher.LogHas(92, "Internet/Network connection drop detected!"));
    // A cycle is one second plus its work; a check held by the probe page would add its time-out (5 s).
    EXPECT_LT(largest, 4s);
}

} // namespace
