// The publisher as an operator runs it: real engine, real files, real exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>

#include "support/HealthReader.h"
#include "support/Nginx.h"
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

// Seconds since the epoch of a local time written with the given separators
// ("yyyy-mm-dd hh:nn:ss" on the command line, "yyyy_mm_dd_hh_nn_ss" in a
// recording's name); -1 when the text is no such time.
time_t LocalSeconds(const std::string& text)
{
    std::tm local{};
    if (std::sscanf(text.c_str(), "%4d%*1c%2d%*1c%2d%*1c%2d%*1c%2d%*1c%2d", &local.tm_year, &local.tm_mon,
                    &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec) != 6)
        return -1;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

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
    const std::string endTime = EndTimeIn(c.seconds);
    ASSERT_TRUE(publisher.Start({"0", out.Path(), c.config, "test pattern", "OTHER", "720", "30p", "", "",
                                 endTime}));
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
    // The recording runs from the second its file was named after to the end
    // time (the end comes within the second after it): how long the publisher
    // took to start on a busy machine is not the recording's business.
    const std::string stem = file.substr(file.find_last_of('/') + 1, 19);
    const time_t started = LocalSeconds(stem);
    ASSERT_NE(started, -1) << file;
    EXPECT_NEAR(probe.duration, double(LocalSeconds(endTime) - started), 1.5) << file;
    EXPECT_TRUE(DecodeMedia(file).Succeeded());
}

INSTANTIATE_TEST_SUITE_P(Containers, RecordingTest, ::testing::Values(
    TRecordCase{"ReadmeMp4", kMp4Config, ".mp4", 20},
    TRecordCase{"Mov", "format='mov' video::codec='libx264' audio::codec='aac'", ".mov", 5},
    TRecordCase{"Avi", "format='avi'", ".avi", 5},
    TRecordCase{"Mp4NamedWithoutCodec", "format='mp4'", ".mp4", 5}),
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

// A SIGKILL at any moment costs a recording at most a second: the frames the
// writer had taken (the health file written just before the kill) against the
// pictures in the file. Three kills land at different places in a fragment
// and in the two-second group of pictures.
TEST(RecordingKill, LosesAtMostASecond)
{
    constexpr int kFramesPerSecond = 30;
    for (const int framesBefore : {70, 95, 130}) {
        SCOPED_TRACE("killed after " + std::to_string(framesBefore) + " frames");
        TTempDir out("airlume-rec"), run("airlume-run");
        TPublisher publisher(run.Path());
        ASSERT_TRUE(publisher.Start({"0", out.Path(), kMp4Config, "test pattern", "OTHER", "720", "30p"}));
        THealth seen;
        ASSERT_TRUE(WaitHealth(publisher, 0, seen, [&](const THealth& h) { return h.framesIn >= framesBefore; }))
            << publisher.Log(0);
        // Kill as soon as the next health file is out, so it says what the
        // writer holds to within the poll.
        THealth last;
        ASSERT_TRUE(WaitHealth(publisher, 0, last, [&](const THealth& h) { return h.framesIn != seen.framesIn; }, 5s));
        publisher.Signal(SIGKILL);
        publisher.WaitExit(5s);
        const auto files = FilesBelow(out.Path());
        ASSERT_EQ(files.size(), 1u);
        const int pictures = CountVideoPackets(files[0]);
        EXPECT_LE(last.framesIn - pictures, kFramesPerSecond)
            << last.framesIn << " frames taken, " << pictures << " in " << files[0];
        EXPECT_TRUE(DecodeMedia(files[0]).Succeeded());
    }
}

// Killed or replaced early, a publisher leaves no junk: no empty or
// header-only file, nothing hidden; whatever it leaves plays. An MP4 takes its
// name with its first fragment (its first quarter second out of the encoder),
// an AVI with its first picture.
struct TEarlyEndCase {
    std::string name;
    std::string config;
    std::chrono::milliseconds after;  // from the start
    bool replaced;                    // false: SIGKILL; true: a second publisher of the same folder takes over
};

void PrintTo(const TEarlyEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordingEarlyEnd : public ::testing::TestWithParam<TEarlyEndCase> {};

TEST_P(RecordingEarlyEnd, LeavesOnlyPlayableFiles)
{
    const TEarlyEndCase& c = GetParam();
    TTempDir out("airlume-rec"), run("airlume-run");
    TPublisher first(run.Path()), second(run.Path());
    ASSERT_TRUE(first.Start({"0", out.Path(), c.config, "test pattern", "OTHER", "720", "30p"}));
    std::this_thread::sleep_for(c.after);
    if (c.replaced) {
        ASSERT_TRUE(second.Start({"91", out.Path(), c.config, "test pattern", "OTHER", "720", "30p"}));
        EXPECT_EQ(first.WaitExit(30s), 1) << first.Log(0);
        ASSERT_TRUE(second.WaitLog(91, "Airlume Sink Init", 30s));
        second.Signal(SIGTERM);
        EXPECT_EQ(second.WaitExit(10s), 0) << second.Log(91);
    } else {
        first.Signal(SIGKILL);
        first.WaitExit(5s);
    }
    for (const std::string& file : FilesBelow(out.Path())) {
        SCOPED_TRACE(file);
        EXPECT_EQ(file.find("/."), std::string::npos) << "a hidden file";
        TProbeResult probe = ProbeMedia(file);
        ASSERT_TRUE(probe.ok) << probe.error << " (" << std::filesystem::file_size(file) << " bytes)";
        EXPECT_NE(probe.Find("video"), nullptr);
        EXPECT_TRUE(DecodeMedia(file).Succeeded());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RecordingEarlyEnd, ::testing::Values(
    TEarlyEndCase{"Mp4KilledAt0_3s", kMp4Config, 300ms, false},
    TEarlyEndCase{"Mp4KilledAt1s", kMp4Config, 1000ms, false},
    TEarlyEndCase{"Mp4KilledAt2_5s", kMp4Config, 2500ms, false},
    TEarlyEndCase{"AviKilledAt0_3s", "format='avi'", 300ms, false},
    TEarlyEndCase{"AviKilledAt1s", "format='avi'", 1000ms, false},
    TEarlyEndCase{"Mp4ReplacedAt1s", kMp4Config, 1000ms, true}),
    [](const auto& info) { return info.param.name; });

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

// Waits until the wall clock is early in a second, so that processes started
// now reach their first open within the same second.
void WaitForTheStartOfASecond()
{
    using namespace std::chrono;
    while (duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 1000 > 50)
        std::this_thread::sleep_for(5ms);
}

// Recordings of three instances that start in the same second in one folder:
// the same dated name for all, so each after the first takes the next free
// number, and every one is a finished, playable file.
TEST(RecordingSharedFolder, ThreeInstancesStartingTogetherLeaveThreePlayableFiles)
{
    bool collided = false;
    for (int attempt = 0; attempt < 3 && !collided; ++attempt) {
        TTempDir out("airlume-rec");
        std::vector<std::unique_ptr<TPublisher>> publishers;
        WaitForTheStartOfASecond();
        const std::string end = EndTimeIn(6);
        for (const char* instance : {"0", "91", "92"}) {
            publishers.push_back(std::make_unique<TPublisher>());
            ASSERT_TRUE(publishers.back()->Start(
                {instance, out.Path(), kMp4Config, "test pattern", "OTHER", "360", "30p", "", "", end}));
        }
        for (auto& publisher : publishers)
            EXPECT_EQ(publisher->WaitExit(30s), 0);
        const auto files = FilesBelow(out.Path());
        ASSERT_EQ(files.size(), 3u) << (files.empty() ? "" : files.front());
        for (const std::string& file : files) {
            TProbeResult probe = ProbeMedia(file);
            ASSERT_TRUE(probe.ok) << file << ": " << probe.error;
            EXPECT_GT(probe.duration, 2.0) << file;
            EXPECT_TRUE(DecodeMedia(file).Succeeded()) << file;
            collided = collided || file.find("_2.mp4") != std::string::npos;
        }
    }
    EXPECT_TRUE(collided) << "three tries and the instances never opened in the same second";
}

// Inputs that give nothing: each says which sink and why in the instance log,
// the recording ends on time, and no empty file is left behind.
TEST(RecordingBadInput, UnusableInputsSayWhyAndLeaveNoFile)
{
    TTempDir feeds("airlume-feeds");
    const std::string fifo = feeds.File("silent.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct TCase {
        std::string sink;
        std::string value;   // its line in the sinks file; empty: none
        std::string reason;  // what the log says
    };
    const TCase cases[] = {
        {"no such camera", "", "Sink 'no such camera' not found"},
        {"missing file", feeds.File("nothing-here.mp4"), "No such file or directory"},
        {"closed port", "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()), "Connection refused"},
        {"silent fifo", fifo, "nothing was written into the FIFO"},
    };
    // All at once: each waits for its end time.
    std::vector<std::unique_ptr<TTempDir>> outs;
    std::vector<std::unique_ptr<TPublisher>> publishers;
    const std::string end = EndTimeIn(9);
    for (const TCase& c : cases) {
        outs.push_back(std::make_unique<TTempDir>("airlume-rec"));
        publishers.push_back(std::make_unique<TPublisher>());
        if (!c.value.empty())
            publishers.back()->WriteSinks("[Sinks]\r\n" + c.sink + "=" + c.value + "\r\n");
        ASSERT_TRUE(publishers.back()->Start(
            {"0", outs.back()->Path(), kMp4Config, c.sink, "OTHER", "360", "30p", "", "", end}));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        TPublisher& publisher = *publishers[i];
        SCOPED_TRACE(c.sink);
        EXPECT_EQ(publisher.WaitExit(30s), 0);
        const std::string log = publisher.Log(0);
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("'" + c.sink + "'"), std::string::npos) << "the line names the sink";
        EXPECT_NE(log.find("Airlume Sink Init"), std::string::npos);
        EXPECT_NE(log.find("Airlume ended by time: "), std::string::npos);
        EXPECT_TRUE(FilesBelow(outs[i]->Path()).empty()) << FilesBelow(outs[i]->Path()).front();
    }
}

// Frames whose sound the writer cannot encode (nine channels have no usual
// layout to mix down): the reason is logged, the refusals run the ladder to
// its end instead of a new small file every two seconds, and no file stays.
TEST(RecordingBadInput, FramesTheWriterCannotEncodeEndWithErrorAndNoFile)
{
    TTempDir out("airlume-rec");
    TPublisher publisher;
    publisher.WriteSettings({"Audio_Forced_Channels=9", "WriterErrorLimit0=60"});
    ASSERT_TRUE(publisher.Start({"0", out.Path(), kMp4Config, "test pattern", "OTHER", "360", "30p"}));
    EXPECT_EQ(publisher.WaitExit(90s), 4) << "the writer did not recover:\n" << publisher.Log(0);
    EXPECT_NE(publisher.Status(0).find("\r\nERRO\r\n"), std::string::npos);
    EXPECT_TRUE(publisher.LogHas(0, "9 audio channels")) << publisher.Log(0);
    EXPECT_TRUE(publisher.LogHas(0, " DWR - ForceNewFileError"));
    const auto files = FilesBelow(out.Path());
    EXPECT_TRUE(files.empty()) << files.size() << " files, the first " << files.front();
}

TEST(RecordingBadInput, FolderThatCannotBeCreatedEndsWithError)
{
    TTempDir out("airlume-rec");
    std::ofstream(out.File("plain-file")) << "not a folder";
    TPublisher publisher;
    publisher.WriteSettings({"WriterErrorLimit0=30"});
    ASSERT_TRUE(publisher.Start({"0", out.File("plain-file/rec"), kMp4Config, "test pattern", "OTHER", "720",
                                 "30p"}));
    EXPECT_EQ(publisher.WaitExit(60s), 4) << "the writer did not recover:\n" << publisher.Log(0);
    EXPECT_TRUE(publisher.LogHas(0, " DWR - ForceNewFileError"));
    EXPECT_TRUE(publisher.LogHas(0, "OnErrorWriterProgram Event"));
    EXPECT_NE(publisher.Status(0).find("\r\nERRO\r\n"), std::string::npos);
}

TEST(Startup, NoParametersLogsTheStartAndEnds)
{
    TPublisher publisher;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(publisher.Start({}));
    EXPECT_EQ(publisher.WaitExit(10s), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_TRUE(publisher.LogHas(99, "Airlume Start"));
    EXPECT_TRUE(publisher.LogHas(99, "Essential parameters are missing: no instance number (parameter 1)"));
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
