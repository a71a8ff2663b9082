// Faults outside the publisher: a camera feed that vanishes, a disk that fills up.
#include <gtest/gtest.h>

#include <regex>
#include <sys/mount.h>

#include "diagnostics/FileReplace.h"
#include "diagnostics/HealthFile.h"
#include "support/Nginx.h"
#include "support/Probe.h"
#include "support/Publisher.h"
#include "support/Requirement.h"

namespace {

using namespace std::chrono_literals;

// These tests take away a running publisher's feed or disk space and judge the result from
// outside. For a live stream they pull short pieces from a local RTMP server and tell the feed
// from no-signal frames by loudness, since only the feed carries a tone. For recordings they count
// packets in the growing file, or fill a tiny tmpfs. The log shows how often the sink was selected
// or a new file tried, and the health file shows which state was reported meanwhile.
const std::string kFlvConfig =
    "format='flv' video::codec='libx264' video::bitrate='1M' audio::codec='aac' audio::bitrate='128k'";

// The loudest sample of a pulled file in dB; -100 when it cannot be measured.
double MaxVolume(const std::string& file)
{
    // volumedetect reports through ffmpeg's log on standard error, so a quieter log level would
    // hide the result. The null output decodes the sound and writes nothing.
    TProcessResult r = RunProcess({"ffmpeg", "-hide_banner", "-nostats", "-i", file, "-vn", "-af", "volumedetect",
                                   "-f", "null", "-"}, 30s);
    std::smatch m;
    static const std::regex kMax("max_volume: (-?[0-9.]+|-inf) dB");
    // A file without sound, or one ffmpeg cannot read, has no such line and so counts as silent.
    if (!std::regex_search(r.err, m, kMax))
        return -100;
    return m[1] == "-inf" ? -100 : std::stod(m[1]);
}

// Pulls until the stream carries video and its sound is (or is not) the feed's tone.
bool PullUntil(TNginxRtmp& server, const std::string& stream, const TTempDir& dir, bool tone,
               std::chrono::seconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Static, so numbering goes on across calls: later pulls into the same folder get new names
    // and never meet an older file.
    static int attempt = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out = dir.File("pull" + std::to_string(++attempt) + ".flv");
        PullStream(server.Url(stream), 2, out, 15s);
        // A failed pull needs no check of its own; it leaves a file that does not pass the probe,
        // and the loop tries again.
        TProbeResult probe = ProbeMedia(out);
        // The probe comes first, so loudness is measured only on a usable file. A tone at -18 dB
        // is above -30 and matches tone == true; silence at -100 matches tone == false.
        if (probe.ok && probe.Find("video") && probe.duration > 1 && (MaxVolume(out) > -30) == tone)
            return true;
        std::this_thread::sleep_for(300ms);
    }
    // The deadline is checked only between attempts, so a call can overrun its timeout by one pull
    // and its measurements.
    return false;
}

// The camera is a separate ffmpeg process sending over UDP. UDP has no connection to close, so the
// feed can vanish and return on the same port without a word to the receiver.
class TUdpFeed {
public:
    explicit TUdpFeed(int port) : port_(port) {}
    bool Start()
    {
        // -re sends in real time. A keyframe every 30 frames lets a receiver that joins late
        // decode within a second. 1316 bytes are seven transport stream packets of 188 bytes.
        return process_.Start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                               "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i",
                               "sine=frequency=1000:sample_rate=48000", "-c:v", "libx264", "-preset", "ultrafast",
                               "-tune", "zerolatency", "-g", "30", "-c:a", "aac", "-f", "mpegts",
                               "udp://127.0.0.1:" + std::to_string(port_) + "?pkt_size=1316"});
    }
    // SIGKILL gives ffmpeg no chance to finish the stream; the packets simply stop.
    void Stop() { process_.Stop(SIGKILL); }

private:
    int port_;
    TChildProcess process_;
};

TEST(InputFaults, LostFeedKeepsTheStreamWithNoSignalFramesAndComesBack)
{
    TNginxRtmp server;
    ASSERT_TRUE(server.Start()) << server.LastError();
    const int feedPort = FreeLoopbackPort();
    TUdpFeed feed(feedPort);
    ASSERT_TRUE(feed.Start());
    TTempDir pulls("airlume-pull");
    TPublisher publisher;
    publisher.WriteSettings({"NoSignalEnabled=1"});
    publisher.WriteSinks("[Sinks]\r\nstudio feed=udp://127.0.0.1:" + std::to_string(feedPort) + "\r\n");
    // The sinks file says "studio feed" and this parameter "Studio Feed", so the lookup must
    // ignore case for the test to pass.
    ASSERT_TRUE(publisher.Start({"5", server.Url("feed"), kFlvConfig, "Studio Feed", "OTHER", "360", "30p"}));
    // The tone must be heard first, otherwise the silence checked next would prove nothing.
    ASSERT_TRUE(PullUntil(server, "feed", pulls, true, 40s)) << publisher.Log(5);

    feed.Stop();
    EXPECT_TRUE(PullUntil(server, "feed", pulls, false, 30s)) << "silent no-signal frames keep the stream going";
    EXPECT_TRUE(publisher.WaitLog(5, "Airlume Sink Init", 1s));
    std::string log = publisher.Log(5);
    size_t inits = 0;
    for (size_t pos = log.find("Airlume Sink Init"); pos != std::string::npos; pos = log.find("Airlume Sink Init", pos + 1))
        ++inits;
    // The first selection at the start logs one line, so two lines mean at least one reselection.
    EXPECT_GE(inits, 2u) << "the sink is selected again after 50 no-signal frames";

    ASSERT_TRUE(feed.Start());
    EXPECT_TRUE(PullUntil(server, "feed", pulls, true, 40s)) << "real frames take over again";
    EXPECT_TRUE(publisher.Running());
    publisher.Signal(SIGTERM);
    EXPECT_EQ(publisher.WaitExit(5500ms), 0);
}

// Video frames in a recording so far (fragments are complete on disk as they
// are written); -1 when ffprobe cannot tell.
int64_t VideoFramesIn(const std::string& file)
{
    // Counting packets avoids decoding, and a video packet holds one frame here. The csv form
    // prints the bare number, ready for stoll.
    TProcessResult r = RunProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-count_packets",
                                   "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", file}, 30s);
    // stoll throws on empty or non-numeric output, which becomes -1 like a failed run.
    try {
        return r.Succeeded() ? std::stoll(r.out) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

// The frame count of the growing recording and the moment it held that many.
struct TFrameSample {
    int64_t frames;
    std::chrono::steady_clock::time_point at;
};

TFrameSample SampleFrames(const std::string& file)
{
    const auto before = std::chrono::steady_clock::now();
    const int64_t frames = VideoFramesIn(file);
    // ffprobe takes time while the file grows, so the count is dated to the middle of its run: a
    // run of 0.4 s is off by at most 0.2 s.
    return {frames, before + (std::chrono::steady_clock::now() - before) / 2};
}

// A feed that never sends: the program selects the sink again after every
// fifty no-signal frames, and the no-signal frames must keep the rate through
// all of it. Every frame is a keyframe, so each lands in the file at once.
TEST(InputFaults, NoSignalFramesKeepTheFrameRateAcrossReselections)
{
    TTempDir out("airlume-rec");
    TPublisher publisher;
    publisher.WriteSettings({"NoSignalEnabled=1"});
    publisher.WriteSinks("[Sinks]\r\ndead feed=udp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "\r\n");
    ASSERT_TRUE(publisher.Start({"0", out.Path(),
                                 "format='mp4' video::codec='libx264' video::gop='1' audio::codec='aac'",
                                 "dead feed", "OTHER", "360", "30p"}));
    std::string file;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // An unreadable file counts as -1 and keeps the loop waiting, so the measurement normally
    // starts once pictures are flowing.
    while (std::chrono::steady_clock::now() < deadline && (file.empty() || VideoFramesIn(file) < 30)) {
        const auto files = FilesBelow(out.Path());
        file = files.empty() ? "" : files.front();
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(file.empty()) << publisher.Log(0);

    const TFrameSample first = SampleFrames(file);
    std::this_thread::sleep_for(20s);
    const TFrameSample last = SampleFrames(file);
    // The real interval is used, since the sleep and the ffprobe runs make it differ from 20 s.
    const double seconds = std::chrono::duration<double>(last.at - first.at).count();
    const int64_t frames = last.frames - first.frames;
    std::printf("[ MEASURED ] %lld no-signal frames in %.2f s: %.2f per second\n", static_cast<long long>(frames),
                seconds, static_cast<double>(frames) / seconds);
    // Over 20 s the two bounds allow 588 to 612 frames.
    EXPECT_GE(static_cast<double>(frames), 0.98 * 30 * seconds);
    EXPECT_LE(static_cast<double>(frames), 1.02 * 30 * seconds) << "no extra frames either";
    const std::string log = publisher.Log(0);
    size_t inits = 0;
    for (size_t pos = log.find("Airlume Sink Init"); pos != std::string::npos; pos = log.find("Airlume Sink Init", pos + 1))
        ++inits;
    // 20 s at 30 a second is 600 frames, or about 12 selections; six leaves ample room.
    EXPECT_GE(inits, 6u) << "the sink was selected again every fifty no-signal frames";
    publisher.Signal(SIGTERM);
    EXPECT_EQ(publisher.WaitExit(5500ms), 0);
}

// Holds a size-limited tmpfs for the life of the object. Declared after the temporary folder it
// lies in, it is unmounted before that folder goes.
class TTinyDisk {
public:
    explicit TTinyDisk(const std::string& path, const std::string& size) : path_(path)
    {
        std::filesystem::create_directories(path);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~TTinyDisk()
    {
        // MNT_DETACH removes the mount from the tree at once, even if a file on it is still open.
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST(InputFaults, FullDiskStartsNewFilesThenGivesUp)
{
    TTempDir out("airlume-rec");
    TTinyDisk disk(out.File("disk"), "256k");
    // Without the mount the recording would go to the ordinary temporary folder, which would not
    // fill up.
    if (!disk.Mounted())
        AIRLUME_REQUIRE(false, "a small tmpfs (mount needs root)");
    TPublisher publisher;
    publisher.WriteSettings({"WriterErrorLimit0=60"});
    ASSERT_TRUE(publisher.Start({"0", out.File("disk"),
                                 "format='mp4' video::codec='libx264' video::bitrate='4M' audio::codec='aac'",
                                 "test pattern", "OTHER", "720", "30p"}));
    // What the health file says while the disk is full: the output fails, it
    // is no lost server.
    std::set<std::string> states;
    // Negative stands for still running; the loop relies on WaitExit returning such a value when
    // its time runs out.
    int exitCode = -1;
    for (const auto deadline = std::chrono::steady_clock::now() + 90s;
         exitCode < 0 && std::chrono::steady_clock::now() < deadline;) {
        THealth health;
        std::string text, error;
        // A file that is not there yet or does not parse is passed over, and the next turn reads
        // again.
        if (ReadWholeFile(publisher.ConfigFolder() + HealthFileName(0), text, error) &&
            ParseHealthJson(text, health, error))
            states.insert(health.state);
        // The 100 ms wait also sets the pace of the polling.
        exitCode = publisher.WaitExit(100ms);
    }
    EXPECT_EQ(exitCode, 4) << "the writer did not recover:\n" << publisher.Log(0);
    EXPECT_TRUE(states.count(kHealthFailing)) << ::testing::PrintToString(states);
    EXPECT_FALSE(states.count(kHealthReconnecting)) << ::testing::PrintToString(states);
    EXPECT_TRUE(publisher.LogHas(0, " DWR - Streaming Restart Writer"));
    EXPECT_TRUE(publisher.LogHas(0, "ForceNewFile: "));
    EXPECT_TRUE(publisher.LogHas(0, " DWR - ForceNewFileError"));
    EXPECT_TRUE(publisher.LogHas(0, "OnErrorWriterProgram Event"));
    // The line ends on both sides make sure the word fills a whole line of the status file.
    EXPECT_NE(publisher.Status(0).find("\r\nERRO\r\n"), std::string::npos);
    // A new file is named only when it was made: it is on the disk, or the log
    // says it held nothing playable; one that was not made says why.
    const std::string log = publisher.Log(0);
    int refused = 0;
    for (size_t at = log.find("ForceNewFile: "); at != std::string::npos; at = log.find("ForceNewFile: ", at + 1)) {
        // 14 is the length of "ForceNewFile: ". With a match at 100 and the line end at 140, the
        // text starts at 114 and is 26 characters long.
        const std::string line = log.substr(at + 14, log.find('\r', at) - at - 14);
        // rfind from position 0 tests for a prefix. Such a line carries a reason, not a path, so
        // the check for the file is skipped.
        if (line.rfind("no new file: ", 0) == 0) {
            ++refused;
            EXPECT_NE(line.find("no space left on device"), std::string::npos) << line;
            continue;
        }
        EXPECT_TRUE(std::filesystem::exists(line) || log.find("Writer: " + line + " was not kept") != std::string::npos)
            << "named but never made: " << line;
    }
    // At least one refusal is needed, or the check of its reason above never ran.
    EXPECT_GT(refused, 0) << log;
    auto files = FilesBelow(out.File("disk"));
    ASSERT_FALSE(files.empty());
    // Probed while the tmpfs is still mounted; its files are gone once the disk object is
    // destroyed.
    TProbeResult first = ProbeMedia(files.front());
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_GT(first.duration, 1.0) << "what was written before the disk filled stays playable";
}

} // namespace
