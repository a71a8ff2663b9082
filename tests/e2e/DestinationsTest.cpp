// One publisher, several destinations ("rtmp://a/...|rtmp://b/...|/folder"),
// against two real nginx servers and a recording folder: each destination
// on its own, one encode for all.
#include <gtest/gtest.h>

#include <functional>

#include "diagnostics/HealthFile.h"
#include "diagnostics/FileReplace.h"
#include "support/HealthReader.h"
#include "support/Nginx.h"
#include "support/Probe.h"
#include "support/Publisher.h"
#include "support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// With 30 pictures a second, a gop of 30 puts keyframes at most a second apart. That bounds how
// long a recording cut or a player joining late has to wait for one.
const std::string kConfig =
    "format='flv' video::codec='libx264' video::bitrate='500k' video::gop='30' audio::codec='aac'";
// Differs from kConfig only in the format, which hands the whole destination string to FFmpeg's
// tee muxer.
const std::string kTeeConfig =
    "format='tee' video::codec='libx264' video::bitrate='500k' video::gop='30' audio::codec='aac'";
// Must agree with the "30p" the publishers are started with, since CheckTimeline is given it as
// the expected rate. The frame thresholds in the tests rest on it too: 30 pictures are one second.
constexpr double kRate = 30;

// The health file of the publishers here (a streaming instance).
constexpr int kInstance = 5;

// Fills in the instance number and passes on to the overload that takes one. The health handed in
// is filled by the wait, and the tests go on reading the record from it afterwards.
bool WaitHealth(const TPublisher& publisher, THealth& health, const std::function<bool(const THealth&)>& condition,
                std::chrono::seconds timeout = 30s)
{
    return WaitHealth(publisher, kInstance, health, condition, timeout);
}

// Keeps the order of the destination string, so one comparison with a list checks the number of
// destinations, their order and their states together.
std::vector<std::string> States(const THealth& h)
{
    std::vector<std::string> states;
    for (const TDestinationHealth& d : h.destinations)
        states.push_back(d.state);
    return states;
}

// Two ingest servers that keep what they receive, a recording folder, and a
// publisher (instance 5) sending to all three.
class DestinationsTest : public ::testing::Test {
protected:
    // Both servers are up before a test starts its publisher, so the first connection finds a
    // listener and an outage occurs only where a test stops a server.
    void SetUp() override
    {
        a.RecordStreams();
        b.RecordStreams();
        ASSERT_TRUE(a.Start()) << a.LastError();
        ASSERT_TRUE(b.Start()) << b.LastError();
    }

    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore wrap
    // it in ASSERT_NO_FATAL_FAILURE, or they would go on with a publisher that did not start. The
    // same holds for StopPublisher.
    void StartPublisher(const std::string& destinations)
    {
        ASSERT_TRUE(publisher.Start({"5", destinations, kConfig, "test pattern", "OTHER", "240", "30p"}));
        ASSERT_TRUE(publisher.WaitControllable());
    }

    // The order fixes the indexes used in the tests: 0 is server a, 1 is server b, 2 is the
    // folder. Both keys begin with SECRET, so a single search finds either of them.
    std::string AllThree() const { return a.Url("SECRETA") + "|" + b.Url("SECRETB") + "|" + rec.Path(); }

    // What a user or a monitor of the publisher sees: none may hold a key.
    void ExpectNoKeyAnywhere()
    {
        // The tests call this while the publisher still runs, since three of the texts come from
        // asking airlume-ctl about it.
        std::vector<std::pair<std::string, std::string>> seen = {
            {"log", publisher.Log(5)},
            {"status file", publisher.Status(5)},
            {"health file", publisher.ReadFile(HealthFileName(5))},
            {"stdout and stderr", publisher.Output()},
            {"airlume-ctl list", RunAirlumeCtl(publisher.RuntimeFolder(), {"list"}).out},
            {"airlume-ctl list --json", RunAirlumeCtl(publisher.RuntimeFolder(), {"list", "--json"}).out},
            {"airlume-ctl metrics", RunAirlumeCtl(publisher.RuntimeFolder(), {"metrics"}).out},
        };
        for (const auto& [where, text] : seen) {
            // An empty text holds no key either, so without this check a source that gave nothing
            // would pass unnoticed.
            EXPECT_FALSE(text.empty()) << where;
            EXPECT_EQ(text.find("SECRET"), std::string::npos) << where << ":\n" << text;
        }
    }

    // Waiting for the exit also lets the recordings be finished, which is why the tests examine
    // files and timelines only after this call.
    void StopPublisher()
    {
        publisher.Signal(SIGTERM);
        ASSERT_EQ(publisher.WaitExit(10s), 0) << publisher.Log(5);
    }

    // Members are destroyed in reverse order, so the publisher goes first, while the servers and
    // folders it writes to still exist. Keep it last.
    TNginxRtmp a, b;
    TTempDir rec{"airlume-rec"};
    TTempDir pulls{"airlume-pull"};
    TPublisher publisher;
};

TEST_F(DestinationsTest, OneServerDownLeavesTheOtherAndTheRecordingWholeAndIsPublishedToSoonAfterItsReturn)
{
    ASSERT_NO_FATAL_FAILURE(StartPublisher(AllThree()));
    ASSERT_TRUE(WaitFor([&] { return a.BytesIn("SECRETA") > 0 && b.BytesIn("SECRETB") > 0; }, 30s))
        << publisher.Log(5);
    ASSERT_FALSE(WaitForRecording(rec.Path(), 0, 30s).empty()) << publisher.Log(5);
    THealth health;
    ASSERT_TRUE(WaitHealth(publisher, health, [](const THealth& h) {
        // More than 30 pictures is over a second of delivery, so the outage below hits a stream
        // that is well under way.
        return h.destinations.size() == 3 && h.destinations[0].framesSent > 30;
    })) << publisher.Log(5);
    // Remembered to be compared after the outage: a reconnect to this server would show as another
    // publisher id, even if the stream looked whole.
    const int64_t publisherOfA = a.PublisherId("SECRETA");

    // Past the stall check's first soft restart (the fifth frozen second), had
    // the outage of one destination counted for the whole.
    b.Stop();
    ASSERT_TRUE(publisher.WaitLog(5, "; reconnecting every second", 10s)) << publisher.Log(5);
    EXPECT_TRUE(WaitHealth(publisher, health, [](const THealth& h) {
        return h.destinations.size() == 3 && h.destinations[1].state == kDestinationReconnecting;
    })) << publisher.ReadFile(HealthFileName(5));
    // One destination reconnecting must not change the state of the publisher as a whole.
    EXPECT_EQ(health.state, kHealthRunning);
    EXPECT_EQ(States(health), (std::vector<std::string>{"open", "reconnecting", "open"}));
    EXPECT_FALSE(health.destinations[1].lastError.empty());
    EXPECT_TRUE(WaitHealth(publisher, health, [](const THealth& h) {
        // 150 pictures at 30 a second are the five seconds. Waiting for them also makes the outage
        // long enough for a wrong restart to show, so that the search for SRST at the end proves
        // something.
        return h.destinations.size() == 3 && h.destinations[1].drops > 150;
    })) << "five seconds of pictures missed by the server that is down";
    const TProcessResult list = RunAirlumeCtl(publisher.RuntimeFolder(), {"list"});
    EXPECT_NE(list.out.find("reconnecting  "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("-> " + b.Url("****") + " ("), std::string::npos) << list.out;
    ExpectNoKeyAnywhere();

    ASSERT_TRUE(b.Start()) << b.LastError();
    // Taken once the server has started, so its own start is not counted. With a try every second,
    // 1.5 s leaves half a second for connecting and for the first bytes to be seen.
    const auto back = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return b.BytesIn("SECRETB") > 0; }, 10s)) << publisher.Log(5);
    const double after = std::chrono::duration<double>(Clock::now() - back).count();
    EXPECT_LT(after, 1.5) << "the server was published to again " << after << " s after its return";
    const std::string pulled = pulls.File("b.flv");
    // Bytes arriving do not yet show a usable stream. A player that joins now depends on the
    // headers sent over the new connection, so the stream is pulled and probed for its video.
    PullStream(b.Url("SECRETB"), 2, pulled, 20s);
    const TProbeResult probe = ProbeMedia(pulled);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_NE(probe.Find("video"), nullptr);
    ASSERT_TRUE(publisher.WaitLog(5, "/live/**** is back after ", 5s)) << publisher.Log(5);
    EXPECT_TRUE(WaitHealth(publisher, health, [](const THealth& h) {
        return h.destinations.size() == 3 && h.destinations[1].state == kDestinationOpen &&
               h.destinations[1].reconnects == 1;
    })) << publisher.ReadFile(HealthFileName(5));
    EXPECT_EQ(a.PublisherId("SECRETA"), publisherOfA) << "the server that stayed up saw no new publish";

    ASSERT_NO_FATAL_FAILURE(StopPublisher());
    const std::string log = publisher.Log(5);
    EXPECT_EQ(log.find(" SRST "), std::string::npos) << "one destination down is no stall of the whole\n" << log;
    EXPECT_EQ(log.find("Restart Writer"), std::string::npos) << log;

    // The server that stayed up got every picture, without a gap.
    const TTimeline kept = CheckTimeline(VideoPacketTimes(a.Recording("SECRETA")), kRate);
    EXPECT_TRUE(kept.Continuous()) << kept.gaps << " gaps, " << kept.repeats << " repeats";
    // Keeps a short recording from passing the gap check. Over 30 pictures before the outage and
    // over 150 during it already make six seconds, and the return and the pull come on top.
    EXPECT_GT(kept.last - kept.first, 8.0);
    const std::vector<double> sound = PacketTimes(a.Recording("SECRETA"), "a:0");
    ASSERT_FALSE(sound.empty());
    // One-sided: sound may start earlier than the first picture, but at most 0.05 s later, which
    // is one and a half pictures at this rate.
    EXPECT_LE(sound.front(), kept.first + 0.05) << "the sound begins with the pictures";
    // So did the recording, in one playable file.
    const auto files = FilesBelow(rec.Path());
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    const TTimeline recorded = CheckTimeline(VideoPacketTimes(files.front()), kRate);
    EXPECT_TRUE(recorded.Continuous()) << recorded.gaps << " gaps, " << recorded.repeats << " repeats";
    // 15 pictures are half a second of slack, as the two outputs need not begin and end on the
    // same picture. With 300 in the stream, the recording must hold at least 285.
    EXPECT_GE(recorded.pictures + 15, kept.pictures) << "the recording holds what the stream got";
    EXPECT_TRUE(DecodeMedia(files.front()).Succeeded());
}

TEST_F(DestinationsTest, ANewFileCutsTheRecordingAndLeavesBothStreamsConnected)
{
    ASSERT_NO_FATAL_FAILURE(StartPublisher(AllThree()));
    ASSERT_TRUE(WaitFor([&] { return a.BytesIn("SECRETA") > 0 && b.BytesIn("SECRETB") > 0; }, 30s))
        << publisher.Log(5);
    const std::string first = WaitForRecording(rec.Path(), 0, 30s);
    ASSERT_FALSE(first.empty()) << publisher.Log(5);
    const int64_t publisherOfA = a.PublisherId("SECRETA");
    const int64_t publisherOfB = b.PublisherId("SECRETB");
    // A negative id would mean there is no publisher to compare with, and two such values would
    // later count as "the same connection".
    ASSERT_GE(publisherOfA, 0);
    ASSERT_GE(publisherOfB, 0);
    // A second into the file, so the cut has a keyframe to wait for.
    THealth health;
    ASSERT_TRUE(WaitHealth(publisher, health, [](const THealth& h) {
        // The first count to pass is 46, which lies between the keyframes due at pictures 30 and
        // 60.
        return h.destinations.size() == 3 && h.destinations[2].framesSent > 45;
    }));

    const TProcessResult ctl = RunAirlumeCtl(publisher.RuntimeFolder(), {"new-file", "5"});
    EXPECT_EQ(ctl.exitCode, 0) << ctl.err;
    ASSERT_TRUE(publisher.WaitLog(5, "ForceNewFile: ", 10s)) << publisher.Log(5);
    ASSERT_TRUE(WaitFor([&] { return FilesBelow(rec.Path()).size() == 2; }, 10s))
        << ::testing::PrintToString(FilesBelow(rec.Path())) << publisher.Log(5);
    // A second into the new file, the streams still on their first connections.
    const int64_t recordedAtCut = health.destinations[2].framesSent;
    ASSERT_TRUE(WaitHealth(publisher, health, [&](const THealth& h) {
        return h.destinations.size() == 3 && h.destinations[2].framesSent > recordedAtCut + 30;
    }));
    EXPECT_EQ(a.PublisherId("SECRETA"), publisherOfA);
    EXPECT_EQ(b.PublisherId("SECRETB"), publisherOfB);
    EXPECT_EQ(States(health), (std::vector<std::string>{"open", "open", "open"}));
    ASSERT_NO_FATAL_FAILURE(StopPublisher());

    const std::string log = publisher.Log(5);
    EXPECT_EQ(log.find("ForceNewFile: no new file"), std::string::npos) << log;
    EXPECT_EQ(log.find(" is back after "), std::string::npos) << "no stream was lost\n" << log;
    const auto files = FilesBelow(rec.Path());
    ASSERT_EQ(files.size(), 2u);
    // The file seen before the command is still there under its own name; the cut added a second
    // one.
    EXPECT_EQ(files.front(), first);
    size_t pictures = 0;
    for (const std::string& file : files) {
        // Each file is judged alone, because its times start again near 0; only the number of
        // pictures is added up over both.
        const TTimeline t = CheckTimeline(VideoPacketTimes(file), kRate);
        EXPECT_TRUE(t.Continuous()) << file << ": " << t.gaps << " gaps";
        EXPECT_LT(t.first, 0.1) << file << " begins at 0";
        EXPECT_TRUE(DecodeMedia(file).Succeeded()) << file;
        pictures += t.pictures;
    }
    // Each stream kept one timeline across the cut.
    for (TNginxRtmp* server : {&a, &b}) {
        const std::string name = server == &a ? "SECRETA" : "SECRETB";
        const TTimeline t = CheckTimeline(VideoPacketTimes(server->Recording(name)), kRate);
        EXPECT_TRUE(t.Continuous()) << name << ": " << t.gaps << " gaps";
        // Compares the two files together with one unbroken stream, so pictures lost at the cut
        // would show. Files of 60 and 45 pictures allow a stream of up to 120.
        EXPECT_GE(pictures + 15, t.pictures) << name;
    }
}

TEST_F(DestinationsTest, ADestinationThatRefusesItsOptionsIsReportedAloneWhileTheOthersRun)
{
    // The server itself is up and its URL is good, so the option in the brackets is the only
    // reason for this destination to fail.
    const std::string refused = "[no_such_option=1]" + a.Url("SECRETA");
    ASSERT_NO_FATAL_FAILURE(StartPublisher(refused + "|" + b.Url("SECRETB") + "|" + rec.Path()));
    ASSERT_TRUE(WaitFor([&] { return b.BytesIn("SECRETB") > 0; }, 30s)) << publisher.Log(5);
    ASSERT_FALSE(WaitForRecording(rec.Path(), 0, 30s).empty()) << publisher.Log(5);
    THealth health;
    ASSERT_TRUE(WaitHealth(publisher, health, [](const THealth& h) {
        return h.destinations.size() == 3 && h.destinations[1].framesSent > 30;
    })) << publisher.ReadFile(HealthFileName(5));
    EXPECT_EQ(health.state, kHealthRunning);
    EXPECT_EQ(States(health), (std::vector<std::string>{"failed", "open", "open"}));
    // Masking replaces the key and leaves the option prefix in place, so the entry can still be
    // matched with what the user wrote.
    EXPECT_EQ(health.destinations[0].destination, "[no_such_option=1]" + a.Url("****"));
    EXPECT_NE(health.destinations[0].lastError.find("no_such_option"), std::string::npos)
        << health.destinations[0].lastError;
    // -1 and not 0: the opening failed before anything was published, so the server has no stream
    // of this name.
    EXPECT_EQ(a.BytesIn("SECRETA"), -1);
    EXPECT_TRUE(publisher.LogHas(5, "Writer: cannot open [no_such_option=1]" + a.Url("****")))
        << publisher.Log(5);
    EXPECT_TRUE(publisher.LogHas(5, "; the other destinations go on without it")) << publisher.Log(5);
    const TProcessResult metrics = RunAirlumeCtl(publisher.RuntimeFolder(), {"metrics"});
    // The metric counts destinations from 1, while the health list is indexed from 0: index="1"
    // here is health.destinations[0].
    EXPECT_NE(metrics.out.find("airlume_destination_state{instance=\"5\",destination=\"[no_such_option=1]" +
                               a.Url("****") + "\",index=\"1\",state=\"failed\"} 1"),
              std::string::npos)
        << metrics.out;
    ExpectNoKeyAnywhere();
    ASSERT_NO_FATAL_FAILURE(StopPublisher());
    EXPECT_TRUE(DecodeMedia(FilesBelow(rec.Path()).front()).Succeeded());
}

// FFmpeg's tee muxer, as before: an output it goes on without is logged and
// shown, and neither output's key is shown anywhere.
TEST_F(DestinationsTest, TeeReportsTheOutputItGoesOnWithout)
{
    // A free port has no listener, so the connection is refused at once and the failure does not
    // depend on a timeout.
    const std::string dead = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/SECRETB";
    // Started directly, since StartPublisher passes kConfig. Here the brackets are the tee muxer's
    // own syntax: f=flv names the format, and onfail=ignore lets tee go on without that output,
    // where its default is to fail as a whole.
    ASSERT_TRUE(publisher.Start({"5", "[f=flv]" + a.Url("SECRETA") + "|[f=flv:onfail=ignore]" + dead,
                                 kTeeConfig, "test pattern", "OTHER", "240", "30p"}));
    ASSERT_TRUE(publisher.WaitControllable());
    ASSERT_TRUE(WaitFor([&] { return a.BytesIn("SECRETA") > 0; }, 30s)) << publisher.Log(5);
    THealth health;
    ASSERT_TRUE(WaitHealth(publisher, health, [](const THealth& h) {
        // Both facts are asked of the same record: the second output is reported as failed, and
        // more than a second of pictures has come in.
        return h.destinations.size() == 2 && h.destinations[1].state == kDestinationFailed && h.framesIn > 30;
    })) << publisher.ReadFile(HealthFileName(5));
    EXPECT_EQ(health.state, kHealthRunning);
    EXPECT_EQ(health.destinations[0].state, kDestinationOpen);
    EXPECT_FALSE(health.destinations[1].lastError.empty());
    // The log counts tee outputs from 1, so output 2 is health.destinations[1].
    EXPECT_TRUE(publisher.LogHas(5, "Writer: tee output 2 ([f=flv:onfail=ignore]rtmp://127.0.0.1:")) << publisher.Log(5);
    ExpectNoKeyAnywhere();
    ASSERT_NO_FATAL_FAILURE(StopPublisher());
}

// With no destination delivering, the publisher as a whole has stalled: the
// recovery takes its first step, and both streams come back on their own.
TEST_F(DestinationsTest, NoDestinationDeliveringIsAStallOfTheWhole)
{
    // The recording folder is left out on purpose: it would go on delivering with both servers
    // down, and the publisher as a whole would not stall.
    ASSERT_NO_FATAL_FAILURE(StartPublisher(a.Url("SECRETA") + "|" + b.Url("SECRETB")));
    ASSERT_TRUE(WaitFor([&] { return a.BytesIn("SECRETA") > 0 && b.BytesIn("SECRETB") > 0; }, 30s))
        << publisher.Log(5);
    a.Stop();
    b.Stop();
    // The same marker that must be absent from the log when only one of three destinations is
    // down.
    ASSERT_TRUE(publisher.WaitLog(5, " SRST - Streaming Restart PORC", 60s)) << publisher.Log(5);
    THealth health;
    // Looked at while both servers are still down, so the restart has happened and yet neither
    // stream can be open.
    EXPECT_TRUE(WaitHealth(publisher, health, [](const THealth& h) {
        return h.destinations.size() == 2 && h.destinations[0].state == kDestinationReconnecting &&
               h.destinations[1].state == kDestinationReconnecting;
    })) << publisher.ReadFile(HealthFileName(5));
    ASSERT_TRUE(a.Start()) << a.LastError();
    ASSERT_TRUE(b.Start()) << b.LastError();
    EXPECT_TRUE(WaitFor([&] { return a.BytesIn("SECRETA") > 0 && b.BytesIn("SECRETB") > 0; }, 30s))
        << publisher.Log(5);
    // Arriving bytes show only the servers' side. This also requires the publisher to have left
    // the stall behind and to report both destinations open in one record.
    EXPECT_TRUE(WaitHealth(publisher, health, [](const THealth& h) {
        return h.state == kHealthRunning && h.destinations.size() == 2 &&
               h.destinations[0].state == kDestinationOpen && h.destinations[1].state == kDestinationOpen;
    })) << publisher.ReadFile(HealthFileName(5));
    ASSERT_NO_FATAL_FAILURE(StopPublisher());
}

} // namespace
