// The publisher as an operator runs it: real engine, real files, real exit codes.
#include <gtest/gtest.h>

#include <csignal>

#include "support/Probe.h"
#include "support/Publisher.h"

namespace {

using namespace std::chrono_literals;

const std::string kMp4Config =
    "format='mp4' video::codec='libx264' video::bitrate='3M' audio::codec='aac' audio::bitrate='128k'";

struct TRecordCase {
    std::string name;
    std::string config;
    std::string extension;
    int seconds;
};

void PrintTo(const TRecordCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordingTest : public ::testing::TestWithParam<TRecordCase> {};

TEST_P(RecordingTest, EndsByItselfWithOneFinishedFile)
{
    const TRecordCase& c = GetParam();
    TTempDir out("airlume-rec");
    TPublisher publisher;
    ASSERT_TRUE(publisher.Start({"0", out.Path(), c.config, "test pattern", "OTHER", "720", "30p", "", "",
                                 EndTimeIn(c.seconds)}));
    EXPECT_EQ(publisher.WaitExit(std::chrono::seconds(c.seconds + 15)), 0) << publisher.Log(0);
    EXPECT_TRUE(publisher.LogHas(0, "Airlume ended by time: "));

    auto files = FilesBelow(out.Path());
    ASSERT_EQ(files.size(), 1u) << publisher.Log(0);
    const std::string& file = files[0];
    EXPECT_EQ(file.substr(file.size() - c.extension.size()), c.extension);
    // <folder>/<yyyy_mm_dd>/<yyyy_mm_dd_hh_nn_ss><ext>
    const std::string day = file.substr(out.Path().size() + 1, 10);
    EXPECT_EQ(file.substr(out.Path().size() + 12, 10), day);

    TProbeResult probe = ProbeMedia(file);
    ASSERT_TRUE(probe.ok) << probe.error;
    const TProbeStream* video = probe.Find("video");
    const TProbeStream* audio = probe.Find("audio");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->codecName, "h264");
    EXPECT_EQ(audio->codecName, "aac");
    EXPECT_EQ(video->width, 1280);
    EXPECT_EQ(video->height, 720);
    EXPECT_NEAR(video->frameRate, 30, 0.01);
    EXPECT_NEAR(probe.duration, c.seconds, 1.0);
    EXPECT_TRUE(DecodeMedia(file).Succeeded());
}

INSTANTIATE_TEST_SUITE_P(Containers, RecordingTest, ::testing::Values(
    TRecordCase{"ReadmeMp4", kMp4Config, ".mp4", 20},
    TRecordCase{"Mov", "format='mov' video::codec='libx264' audio::codec='aac'", ".mov", 5},
    TRecordCase{"Avi", "format='avi'", ".avi", 5}),
    [](const auto& info) { return info.param.name; });

// A recording under way, with its first fragments on disk.
class RecordingSignals : public ::testing::Test {
protected:
    void StartRecording()
    {
        ASSERT_TRUE(publisher.Start({"0", out.Path(), kMp4Config, "test pattern", "OTHER", "720", "30p"}));
        file = WaitForRecording(out.Path(), 50000, 20s);
        ASSERT_FALSE(file.empty()) << publisher.Log(0);
    }

    TTempDir out{"airlume-rec"};
    TPublisher publisher;
    std::string file;
};

struct TSignalCase {
    std::string name;
    int signal;
    bool ends;  // false: the broadcast goes on and a SIGTERM ends it afterwards
};

void PrintTo(const TSignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordingSignalTable : public RecordingSignals, public ::testing::WithParamInterface<TSignalCase> {};

TEST_P(RecordingSignalTable, FinishesTheFileAndEndsCleanly)
{
    const TSignalCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    publisher.Signal(c.signal);
    if (!c.ends) {
        const uintmax_t before = std::filesystem::file_size(file);
        EXPECT_EQ(publisher.WaitExit(2s), -1) << c.name << " must not end the broadcast";
        EXPECT_GT(std::filesystem::file_size(file), before) << "the recording goes on";
        EXPECT_FALSE(publisher.LogHas(0, "Airlume Terminate Signal"));
        publisher.Signal(SIGTERM);
    }
    EXPECT_EQ(publisher.WaitExit(5500ms), 0) << publisher.Log(0);
    EXPECT_TRUE(publisher.LogHas(0, "Airlume Terminate Signal"));
    EXPECT_TRUE(publisher.LogHas(0, "Airlume Shutdown"));
    EXPECT_EQ(FilesBelow(out.Path()).size(), 1u);
    TProbeResult probe = ProbeMedia(file);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_GT(probe.duration, 1.0);
    EXPECT_TRUE(DecodeMedia(file).Succeeded());
}

INSTANTIATE_TEST_SUITE_P(EachSignal, RecordingSignalTable, ::testing::Values(
    TSignalCase{"Term", SIGTERM, true},
    TSignalCase{"Int", SIGINT, true},
    TSignalCase{"Hup", SIGHUP, true},
    TSignalCase{"Quit", SIGQUIT, true},
    TSignalCase{"Usr1", SIGUSR1, false},
    TSignalCase{"Usr2", SIGUSR2, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(RecordingSignals, KilledProcessLeavesAPlayableFile)
{
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    publisher.Signal(SIGKILL);
    publisher.WaitExit(5s);
    TProbeResult probe = ProbeMedia(file);
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_NE(probe.Find("video"), nullptr);
    EXPECT_GT(probe.duration, 1.0);
}

TEST(RecordingBadInput, EndTimeInThePastEndsAtTheFirstTick)
{
    TTempDir out("airlume-rec");
    TPublisher publisher;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(publisher.Start({"0", out.Path(), kMp4Config, "test pattern", "OTHER", "720", "30p", "", "",
                                 "2021-07-30 21:00:00"}));
    EXPECT_EQ(publisher.WaitExit(15s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(publisher.LogHas(0, "Airlume ended by time: "));
}

TEST(RecordingBadInput, UnknownSinkRecordsNothingAndEndsOnTime)
{
    TTempDir out("airlume-rec");
    TPublisher publisher;
    ASSERT_TRUE(publisher.Start({"0", out.Path(), kMp4Config, "no such camera", "OTHER", "720", "30p", "", "",
                                 EndTimeIn(4)}));
    EXPECT_EQ(publisher.WaitExit(20s), 0);
    EXPECT_TRUE(publisher.LogHas(0, "Airlume Sink Init"));
    EXPECT_TRUE(publisher.LogHas(0, "Airlume ended by time: "));
}

TEST(RecordingBadInput, FolderThatCannotBeCreatedEndsWithError)
{
    TTempDir out("airlume-rec");
    std::ofstream(out.File("plain-file")) << "not a folder";
    TPublisher publisher;
    publisher.WriteSettings({"WriterErrorLimit0=30"});
    ASSERT_TRUE(publisher.Start({"0", out.File("plain-file/rec"), kMp4Config, "test pattern", "OTHER", "720",
                                 "30p"}));
    EXPECT_EQ(publisher.WaitExit(60s), 0) << publisher.Log(0);
    EXPECT_TRUE(publisher.LogHas(0, " DWR - ForceNewFileError"));
    EXPECT_TRUE(publisher.LogHas(0, "OnErrorWriterProgram Event"));
    EXPECT_NE(publisher.Status(0).find("\r\nERRO\r\n"), std::string::npos);
}

TEST(Startup, NoParametersLogsTheStartAndEnds)
{
    TPublisher publisher;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(publisher.Start({}));
    EXPECT_EQ(publisher.WaitExit(10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_TRUE(publisher.LogHas(99, "Airlume Start"));
    EXPECT_TRUE(publisher.LogHas(99, "Airlume Shutdown"));
}

TEST(Startup, TerminateSignalOnAStreamFinishesHardWithinTheNets)
{
    TPublisher publisher;
    ASSERT_TRUE(publisher.Start({"5", "rtmp://127.0.0.1:9/live/key", kMp4Config, "test pattern", "OTHER", "720",
                                 "30p"}));
    ASSERT_TRUE(publisher.WaitLog(5, "Airlume Sink Init", 10s));
    publisher.Signal(SIGTERM);
    EXPECT_EQ(publisher.WaitExit(5500ms), 0);
    EXPECT_TRUE(publisher.LogHas(5, "Airlume Shutdown"));
    EXPECT_FALSE(publisher.LogHas(5, "/live/key")) << "the stream key never reaches the log";
}

} // namespace
