// Real publishers controlled as a controlling program does: through airlume-ctl
// and through the removal of an older publisher of the same stream.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cmath>

#include "control/ControlChannel.h"
#include "control/ControlWire.h"
#include "control/RuntimeFolder.h"
#include "support/Nginx.h"
#include "support/Probe.h"
#include "support/Publisher.h"

namespace {

using namespace std::chrono_literals;

const std::string kMp4Config = "format='mp4' video::codec='libx264' audio::codec='aac'";
const std::string kFlvConfig = "format='flv' video::codec='libx264' audio::codec='aac'";

// Gives each test a runtime folder of its own, so that publishers and airlume-ctl find each other
// there and not those of another test, plus a folder for the recordings.
class ControlTest : public ::testing::Test {
protected:
    TTempDir run{"airlume-run"};
    TTempDir out{"airlume-rec"};
};

TEST_F(ControlTest, SecondPublisherOfTheSameStreamRemovesTheFirst)
{
    // All three share one runtime folder, which is how the second finds the first. The third
    // writes elsewhere and serves as the control.
    TPublisher first(run.Path()), second(run.Path()), other(run.Path());
    ASSERT_TRUE(first.Start({"91", out.File("same"), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    ASSERT_TRUE(first.WaitControllable()) << first.Log(91);
    ASSERT_TRUE(other.Start({"93", out.File("other"), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    ASSERT_TRUE(other.WaitControllable()) << other.Log(93);

    // The instance number differs and the output is the same, so it is the output that makes two
    // publishers count as the same stream.
    ASSERT_TRUE(second.Start({"92", out.File("same"), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    EXPECT_EQ(first.WaitExit(20s), 1) << "ended with exit code 1 during the second one's start-up";
    // The message names the process that took over, so it must contain the second publisher's
    // process id.
    EXPECT_TRUE(first.LogHas(91, "Airlume replaced by a new publisher of the same stream: process " +
                                     std::to_string(second.Pid())));
    ASSERT_TRUE(second.WaitControllable()) << second.Log(92);
    EXPECT_TRUE(other.Running()) << "another stream is not touched";
    EXPECT_TRUE(second.Running());
    EXPECT_FALSE(second.LogHas(92, "was killed")) << "the first one left when asked";

    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", "--wait", "92"}).exitCode, 0);
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", "--wait", "93"}).exitCode, 0);
    EXPECT_EQ(second.WaitExit(10s), 0);
    EXPECT_EQ(other.WaitExit(10s), 0);
    // Checked after all three processes have ended, because their records and sockets are expected
    // to exist while they run.
    EXPECT_TRUE(FilesBelow(run.File("airlume")).empty()) << "every record and socket went with its process";
}

TEST_F(ControlTest, StopEndsARecordingWithAFinishedFile)
{
    TPublisher publisher(run.Path());
    ASSERT_TRUE(publisher.Start({"0", out.Path(), kMp4Config, "test pattern", "OTHER", "720", "30p"}));
    ASSERT_TRUE(publisher.WaitControllable());
    const std::string file = WaitForRecording(out.Path(), 50000, 30s);
    ASSERT_FALSE(file.empty()) << publisher.Log(0);

    // Without --wait the tool may return before the publisher has ended, so the exit is waited for
    // separately.
    TProcessResult ctl = RunAirlumeCtl(run.Path(), {"stop", "0"});
    EXPECT_EQ(ctl.exitCode, 0) << ctl.err;
    EXPECT_EQ(publisher.WaitExit(5500ms), 0);
    EXPECT_TRUE(publisher.LogHas(0, "Airlume Terminate Signal"));
    // An ordinary MP4 gets its index when it is closed, so a file that was cut off could not be
    // probed. Decoding it as well covers the media data itself.
    TProbeResult probe = ProbeMedia(file);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_GT(probe.duration, 1.0);
    EXPECT_TRUE(DecodeMedia(file).Succeeded());
}

// A source whose every frame carries its number: a flat picture whose luma is
// the number mod 32 and whose blue difference is the number / 32 mod 32, in
// steps of 7 that survive the encoder.
const char* const kCounterSink =
    "[Sinks]\ncounter=lavfi:color=c=black:size=320x240:rate=30,"
    "geq=lum='16+7*mod(N,32)':cb='16+7*mod(floor(N/32),32)':cr=128\n";

// The numbers the frames of a recording carry, in order (mod 1024).
std::vector<int> FrameNumbers(const std::string& file)
{
    // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, which would
    // falsify the count. Averaging the picture down to 2 by 2 pixels in yuv444p leaves 12 bytes a
    // frame: four each for luma, blue and red difference.
    TProcessResult raw = RunProcess({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v", "-fps_mode", "passthrough",
                                     "-vf", "scale=2:2:flags=area,format=yuv444p", "-f", "rawvideo", "-"},
                                    60s);
    std::vector<int> numbers;
    auto level = [](const std::string& bytes, size_t at) {
        int sum = 0;
        for (size_t i = at; i < at + 4; ++i)
            sum += static_cast<unsigned char>(bytes[i]);
        // Undoes the source's formula on the mean of four bytes: a mean of 107 gives (107 - 16) /
        // 7 = 13. Rounding absorbs encoder errors of up to about 3 levels, as the steps are 7
        // apart, and the mask keeps the result within 0 to 31.
        return static_cast<int>(std::lround((sum / 4.0 - 16) / 7)) & 31;
    };
    // Luma at offset 0 holds the low part and blue difference at offset 4 the high part; red
    // difference is skipped. Frame 45 has luma 107 and blue 23, read as 13 and 1, so 1 * 32 + 13 =
    // 45. When ffmpeg fails the list stays empty, and an incomplete last frame is left out.
    for (size_t at = 0; raw.Succeeded() && at + 12 <= raw.out.size(); at += 12)
        numbers.push_back(level(raw.out, at + 4) * 32 + level(raw.out, at));
    return numbers;
}

TEST_F(ControlTest, NewFileTwiceCutsARecordingIntoThreeWithoutLosingAFrame)
{
    TPublisher publisher(run.Path());
    // The sinks file has to be there before the start, since the source named counter is defined
    // in it.
    publisher.WriteSinks(kCounterSink);
    ASSERT_TRUE(publisher.Start({"0", out.Path(), kMp4Config, "counter", "OTHER", "240", "30p"}));
    ASSERT_TRUE(publisher.WaitControllable());
    ASSERT_FALSE(WaitForRecording(out.Path(), 0, 30s).empty()) << publisher.Log(0);
    const auto firstFileSeen = std::chrono::steady_clock::now();
    // The pauses give each of the three parts some seconds of media, so none of them can be empty.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"new-file", "0"}).exitCode, 0);
    std::this_thread::sleep_for(2s);
    // The three requests name the publisher in three ways: by instance number, by process id and
    // by output path.
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"new-file", std::to_string(publisher.Pid())}).exitCode, 0);
    std::this_thread::sleep_for(2s);
    // Taken before the stop request, so the time spent shutting down is not counted as recording
    // time.
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", "--wait", out.Path()}).exitCode, 0);
    EXPECT_EQ(publisher.WaitExit(5500ms), 0);

    const auto files = FilesBelow(out.Path());
    ASSERT_EQ(files.size(), 3u) << publisher.Log(0);
    double total = 0;
    std::vector<int> numbers;
    for (const std::string& file : files) {
        TProbeResult probe = ProbeMedia(file);
        ASSERT_TRUE(probe.ok) << file << ": " << probe.error;
        EXPECT_TRUE(DecodeMedia(file).Succeeded()) << file;
        total += probe.duration;
        const std::vector<int> own = FrameNumbers(file);
        ASSERT_FALSE(own.empty()) << file;
        // The numbers are joined in the order of the files, so the check below also covers the
        // step from one file to the next. That needs FilesBelow to list them in recording order.
        numbers.insert(numbers.end(), own.begin(), own.end());
    }
    const double whole = std::chrono::duration<double>(stopped - firstFileSeen).count();
    EXPECT_NEAR(total, whole, 2.0) << "the three files cover the recording's time within one GOP (2 s)";
    // Compares neighbours and assumes nothing about the first number. The modulus allows the wrap
    // from 1023 to 0, which comes after about 34 seconds at 30 frames a second.
    for (size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], (numbers[i - 1] + 1) % 1024) << "frame " << i << " of " << numbers.size()
                                                           << ": a frame was lost or doubled";
}

TEST_F(ControlTest, ListShowsRunningPublishersWithTheirKeysMasked)
{
    const std::string base = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/";
    TPublisher a(run.Path()), b(run.Path());
    ASSERT_TRUE(a.Start({"5", base + "secretKeyA", kFlvConfig, "test pattern", "OTHER", "240", "30p"}));
    ASSERT_TRUE(b.Start({"6", base + "secretKeyB", kFlvConfig, "test pattern", "OTHER", "240", "30p"}));
    ASSERT_TRUE(a.WaitControllable());
    ASSERT_TRUE(b.WaitControllable());
    ASSERT_TRUE(a.WaitLog(5, "Airlume Sink Init", 20s));
    ASSERT_TRUE(b.WaitLog(6, "Airlume Sink Init", 20s));

    TProcessResult table = RunAirlumeCtl(run.Path(), {"list"});
    EXPECT_EQ(table.exitCode, 0);
    TProcessResult json = RunAirlumeCtl(run.Path(), {"list", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    // Both forms must hide the key and still show the rest of the address, with **** in the key's
    // place.
    for (const std::string& text : {table.out, json.out}) {
        EXPECT_EQ(text.find("secretKey"), std::string::npos) << text;
        EXPECT_NE(text.find("AmbreloTech Airlume - Stream: " + base + "****"), std::string::npos) << text;
    }
    for (const auto& [instance, pid] : {std::pair{5, a.Pid()}, std::pair{6, b.Pid()}}) {
        // The instance column is ten characters wide: one digit and nine spaces, then the process
        // id.
        EXPECT_NE(table.out.find(std::to_string(instance) + "         " + std::to_string(pid)), std::string::npos)
            << table.out;
        EXPECT_NE(json.out.find("{\"instance\": " + std::to_string(instance) + ", \"pid\": " + std::to_string(pid)),
                  std::string::npos)
            << json.out;
    }
    EXPECT_NE(json.out.find("\"status\": \"OK\""), std::string::npos) << json.out;
    // The full address with its key still selects a publisher although lists mask it. The two
    // addresses differ in the last letter alone, so this also shows that the whole text is
    // compared.
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", base + "secretKeyA"}).exitCode, 0);
    EXPECT_EQ(a.WaitExit(10s), 0);
    EXPECT_TRUE(b.Running());
}

TEST_F(ControlTest, SecondTerminateDuringAStreamsShutdownIsIgnored)
{
    TPublisher publisher(run.Path());
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/k";
    ASSERT_TRUE(publisher.Start({"5", url, kFlvConfig, "test pattern", "OTHER", "240", "30p"}));
    ASSERT_TRUE(publisher.WaitControllable());
    ASSERT_TRUE(publisher.WaitLog(5, "Airlume Sink Init", 20s));
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", "5"}).exitCode, 0);
    // The shutdown must already be under way when the signal arrives, otherwise it would count as
    // the first request to end.
    std::this_thread::sleep_for(1s);
    publisher.Signal(SIGTERM);
    EXPECT_EQ(publisher.WaitExit(5500ms), 0) << "not killed by its own safety net";
}

// A publisher's control socket whose queue a flood has filled: airlume-ctl
// waits about a second for room, and a publisher that takes nothing in that
// time is unreachable (exit 4), never "no such publisher". The socket is the
// publisher's own channel, opened here for this test process so the queue
// drains exactly when the case says.
struct TBusyCase {
    // How soon the full queue is emptied, whether the socket's name is removed, and the exit code
    // and error text airlume-ctl must then give.
    const char* name;
    int drainAfterMs;   // -1: never
    bool removeSocket;  // the record stays, the socket is gone
    int exitCode;
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. It prints the case's name instead of the raw bytes.
void PrintTo(const TBusyCase& c, std::ostream* os)
{
    *os << c.name;
}

class CtlBusyPublisher : public ::testing::TestWithParam<TBusyCase> {};

TEST_P(CtlBusyPublisher, WaitsForRoomThenSaysUnreachable)
{
    const TBusyCase& c = GetParam();
    TTempDir run("airlume-run");
    const std::string folder = run.Path() + "/airlume";
    std::string error;
    ASSERT_TRUE(PrepareRuntimeFolder(folder, error)) << error;
    TPublisherRecord record;
    record.className = kPublisherClassName;
    record.caption = PublisherCaption("rtmp://127.0.0.1/live/busy");
    record.process = OwnProcessIdentity();
    // The number that the stop command below uses to find this record.
    record.instance = 7;
    record.handle = static_cast<uint64_t>(getpid());
    TControlChannel channel;
    ASSERT_TRUE(channel.Open(folder, record, error)) << error;
    // The filler messages ask for a new file, so the one terminate request can be told apart from
    // them later.
    const std::string flood = EncodeControlMessage(1, kControlNewFile);
    int queued = 0;
    // Sends until one is refused, which is the sign that the queue is full. The limit ends the
    // loop where the system never refuses.
    while (queued < 100000 && SendControlDatagram(channel.Record().socketPath, flood, error))
        ++queued;
    ASSERT_LT(queued, 100000) << "the queue never filled";
    if (c.removeSocket)
        unlink(channel.Record().socketPath.c_str());

    std::vector<TControlDatagram> received;
    // Read by the reader thread while the main thread sets it, hence atomic. The received list
    // needs no lock because the main thread looks at it after the join.
    std::atomic<bool> ctlDone{false};
    std::thread reader;
    if (c.drainAfterMs >= 0)
        reader = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.drainAfterMs));
            for (bool last = false; !last; std::this_thread::sleep_for(10ms)) {
                // The flag is read before the queue is emptied, so one full pass still follows the
                // end of airlume-ctl. Read afterwards, a stop request that arrived between the two
                // steps would be missed.
                last = ctlDone;
                for (TControlDatagram& d : channel.ReceiveAll())
                    received.push_back(std::move(d));
            }
        });
    const TProcessResult ctl = RunAirlumeCtl(run.Path(), {"stop", "7"});
    ctlDone = true;
    // In the cases without draining no thread was started, and joining such an object would throw.
    if (reader.joinable())
        reader.join();
    EXPECT_EQ(ctl.exitCode, c.exitCode) << ctl.err;
    EXPECT_NE(ctl.err.find(c.err), std::string::npos) << ctl.err;
    EXPECT_EQ(ctl.err.find("no running publisher"), std::string::npos) << ctl.err;
    if (c.exitCode == 0) {
        const auto stop = std::find_if(received.begin(), received.end(), [](const TControlDatagram& d) {
            // A datagram that cannot be decoded gives an empty result, which must be tested before
            // its code is read.
            const auto message = DecodeControlMessage(d.payload);
            return message && message->Code() == kControlTerminate;
        });
        EXPECT_NE(stop, received.end()) << "the stop request is among the " << received.size() << " datagrams";
    }
}

// 300 ms lies well within the second that the tool waits, so the request gets through. In the
// other two rows nothing is drained or the socket's name is gone, and both end with exit code 4.
INSTANTIATE_TEST_SUITE_P(Table, CtlBusyPublisher, ::testing::Values(
    TBusyCase{"RoomWithinASecond", 300, false, 0, ""},
    TBusyCase{"QueueStaysFull", -1, false, 4, "cannot be reached: "},
    TBusyCase{"SocketGone", -1, true, 4, "cannot be reached"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TUsageCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string out;   // expected in standard output
};

void PrintTo(const TUsageCase& c, std::ostream* os)
{
    *os << c.name;
}

class CtlUsage : public ::testing::TestWithParam<TUsageCase> {};

TEST_P(CtlUsage, ExitsAsAUnixTool)
{
    const TUsageCase& c = GetParam();
    // The folder is new and no publisher is started in it, so the commands that are well formed
    // find nobody.
    TTempDir run("airlume-run");
    TProcessResult result = RunAirlumeCtl(run.Path(), c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    // Wrong usage prints the help on standard error, while --help prints it on standard output and
    // succeeds.
    if (c.exitCode == 2) {
        EXPECT_NE(result.err.find("Usage: airlume-ctl"), std::string::npos);
    }
}

// Exit code 2 stands for a malformed command and 1 for a well-formed one whose target does not
// exist. Listing nobody is a success: the table still has its heading, and the JSON form is an
// empty array, so a program can parse it either way.
INSTANTIATE_TEST_SUITE_P(Table, CtlUsage, ::testing::Values(
    TUsageCase{"Help", {"--help"}, 0, "Usage: airlume-ctl list"},
    TUsageCase{"NoCommand", {}, 2, ""},
    TUsageCase{"UnknownCommand", {"restart", "5"}, 2, ""},
    TUsageCase{"UnknownOption", {"--force", "stop", "5"}, 2, ""},
    TUsageCase{"StopWithoutTarget", {"stop"}, 2, ""},
    TUsageCase{"StopWithTwoTargets", {"stop", "5", "6"}, 2, ""},
    TUsageCase{"NewFileDoesNotWait", {"new-file", "--wait", "5"}, 2, ""},
    TUsageCase{"ListWithATarget", {"list", "5"}, 2, ""},
    TUsageCase{"ListOfNobody", {"list"}, 0, "INSTANCE"},
    TUsageCase{"JsonListOfNobody", {"list", "--json"}, 0, "[]"},
    TUsageCase{"StopOfNobody", {"stop", "5"}, 1, ""},
    TUsageCase{"NewFileOfNobody", {"new-file", "rtmp://127.0.0.1/live/x"}, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
