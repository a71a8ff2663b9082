// Streaming instances against a real RTMP ingest server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/Nginx.h"
#include "support/Probe.h"
#include "support/Publisher.h"

namespace {

using namespace std::chrono_literals;

const std::string kFlvConfig =
    "format='flv' video::codec='libx264' video::bitrate='2M' audio::codec='aac' audio::bitrate='128k'";

size_t CountIn(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

// Pulls a few seconds from the server until video and audio come back, or time is up.
TProbeResult PullUntilPlaying(TNginxRtmp& server, const std::string& stream, const TTempDir& dir,
                              std::chrono::seconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    TProbeResult probe;
    int attempt = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out = dir.File("pull" + std::to_string(++attempt) + ".flv");
        PullStream(server.Url(stream), 3, out, 15s);
        probe = ProbeMedia(out);
        if (probe.ok && probe.Find("video") && probe.Find("audio") && probe.duration > 1)
            return probe;
        std::this_thread::sleep_for(500ms);
    }
    return probe;
}

// A local ingest server, a publisher streaming to it as instance 5, and a reader.
class StreamTest : public ::testing::Test {
protected:
    void StartPlaying(const std::string& stream, const std::vector<std::string>& settings = {})
    {
        ASSERT_TRUE(server.Start()) << server.LastError();
        publisher.WriteSettings(settings);
        ASSERT_TRUE(publisher.Start({"5", server.Url(stream), kFlvConfig, "test pattern", "OTHER", "720", "30p"}));
        TProbeResult probe = PullUntilPlaying(server, stream, pulls, 30s);
        ASSERT_TRUE(probe.ok) << probe.error << publisher.Log(5);
        first = probe;
    }

    TNginxRtmp server;
    TTempDir pulls{"airlume-pull"};
    TPublisher publisher;
    TProbeResult first;
};

TEST_F(StreamTest, InstanceFiveReachesTheServerWithVideoAndAudio)
{
    ASSERT_NO_FATAL_FAILURE(StartPlaying("key5"));
    EXPECT_EQ(first.Find("video")->codecName, "h264");
    EXPECT_EQ(first.Find("video")->width, 1280);
    EXPECT_EQ(first.Find("audio")->codecName, "aac");
    publisher.Signal(SIGTERM);
    EXPECT_EQ(publisher.WaitExit(5500ms), 0);
    EXPECT_FALSE(publisher.LogHas(5, "/live/key5")) << "the stream key is masked";
    EXPECT_TRUE(publisher.LogHas(5, "Dest.: rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/live/****"));
}

TEST(Streaming, NoServerBehindTheUrlKeepsRunningUntilTheEnd)
{
    TPublisher publisher;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(publisher.Start({"5", "rtmp://127.0.0.1:" + std::to_string(port) + "/live/x", kFlvConfig,
                                 "test pattern", "OTHER", "720", "30p", "", "", EndTimeIn(6)}));
    EXPECT_EQ(publisher.WaitExit(25s), 0) << publisher.Log(5);
    EXPECT_TRUE(publisher.LogHas(5, "Airlume ended by time: "));
}

// The ingest server restarts: the publisher finds its way back through the ladder.
TEST_F(StreamTest, ServerBounceIsRecovered)
{
    ASSERT_NO_FATAL_FAILURE(StartPlaying("bounce", {"FramesErrorLimit=7"}));

    // Down until the ladder has gone as far as a full restart (after the stall
    // check's start-up grace), however long this machine takes to get there.
    const auto lost = std::chrono::steady_clock::now();
    server.Stop();
    ASSERT_TRUE(publisher.WaitLog(5, " PROC Restart Writer 2", 60s)) << publisher.Log(5);
    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.Start()) << server.LastError();

    TProbeResult probe = PullUntilPlaying(server, "bounce", pulls, 40s);
    ASSERT_TRUE(probe.ok) << probe.error << publisher.Log(5);
    // The log gives the whole outage, through the soft and full restarts.
    ASSERT_TRUE(publisher.WaitLog(5, " is back after ", 10s)) << publisher.Log(5);
    const std::string log = publisher.Log(5);
    const double back = std::stod(log.substr(log.find(" is back after ") + 15));
    const auto seconds = [&](auto until) { return std::chrono::duration<double>(until - lost).count(); };
    EXPECT_GE(back, seconds(restarted) - 1.0) << log;
    EXPECT_LE(back, seconds(std::chrono::steady_clock::now())) << log;
    EXPECT_EQ(CountIn(log, " is back after "), 1u) << log;
    EXPECT_NE(probe.Find("video"), nullptr);
    EXPECT_TRUE(publisher.LogHas(5, " SRST - Streaming Restart PORC"));
    EXPECT_TRUE(publisher.LogHas(5, " PROC Restart Writer 2"));
    EXPECT_TRUE(publisher.Running());
    publisher.Signal(SIGTERM);
    EXPECT_EQ(publisher.WaitExit(5500ms), 0);
}

// While the server is gone the writer takes frames and drops them, so the
// frame count freezes and the stall check's ladder answers: soft restarts at
// the 5th and 10th frozen second, a full restart past "FramesErrorLimit". The
// refusal limit, which 150 refusals (5 s) would reach, stays for write errors.
TEST_F(StreamTest, ServerGoneGoesDownTheStallLadderNotTheRefusalLimit)
{
    ASSERT_NO_FATAL_FAILURE(StartPlaying("gone", {"WriterErrorLimit5=150", "FramesErrorLimit=10"}));
    server.Stop();
    EXPECT_TRUE(publisher.WaitLog(5, " PROC Restart Writer", 60s)) << publisher.Log(5);
    EXPECT_EQ(CountIn(publisher.Log(5), " SRST - Streaming Restart PORC"), 2);
    EXPECT_FALSE(publisher.LogHas(5, "OnErrorWriterProgram Event"));
    EXPECT_NE(publisher.Status(5).find("\r\nOK\r\n"), std::string::npos);
    ASSERT_TRUE(publisher.Running());
    publisher.Signal(SIGTERM);
    EXPECT_EQ(publisher.WaitExit(5500ms), 0);
}

// The whole ladder with the default settings takes minutes (eleven counted
// full restarts, each after ten seconds of spacing and sixteen frozen
// seconds); run with AIRLUME_LONG_TESTS=1, which also prints the time it took.
TEST_F(StreamTest, ServerGoneForGoodEndsWithErrorThroughTheLadder)
{
    if (!std::getenv("AIRLUME_LONG_TESTS"))
        GTEST_SKIP() << "long test: set AIRLUME_LONG_TESTS=1";
    ASSERT_NO_FATAL_FAILURE(StartPlaying("gone"));
    server.Stop();
    const auto gone = std::chrono::steady_clock::now();
    EXPECT_EQ(publisher.WaitExit(15min), 4) << "the writer did not recover:\n" << publisher.Log(5);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    std::printf("[ MEASURED ] server gone for good to the end with ERRO: %.0f s\n", seconds);
    EXPECT_NE(publisher.Status(5).find("\r\nERRO\r\n"), std::string::npos);
    EXPECT_TRUE(publisher.LogHas(5, "OnErrorWriterProgram Event"));
    EXPECT_TRUE(publisher.LogHas(5, " STP3 - StreamProps: Operation aborted")) << "the stall check ended it";
    EXPECT_GE(CountIn(publisher.Log(5), " PROC Restart Writer"), 11);
}

} // namespace
