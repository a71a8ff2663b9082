// Real feeds from the ffmpeg program on loopback: a UDP stream that stops and
// comes back, a file played in a loop, and inputs that close promptly even
// when their network source is dead.
#include "support/MediaLogCapture.h"
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <mutex>
#include <vector>

#include "media/ffmpeg/input/LiveInput.h"
#include "support/ChildProcess.h"
#include "support/MediaLogCapture.h"
#include "support/Nginx.h"
#include "support/Probe.h"
#include "support/TempDir.h"
#include "support/Requirement.h"
#include "support/TestAuthority.h"
#include "support/WaitFor.h"
#include "support/XDisplay.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Binds a UDP socket to port 0 on loopback, which makes the kernel choose an unused port, then
// reads the choice back. The socket is closed before the return so that the input under test can
// bind the same port itself. The result is 0 when bind or getsockname fails.
int FreeUdpPort()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

using LogCapture = TMediaLogCapture;

// Starts from ZeroAVProps, so fields not set here keep the values it gives them. The tests that
// count samples expect 48000 a second from these props: 1920 a frame at 25 frames a second, 960 at
// 50.
M_AV_PROPS Custom(int width, int height, double rate)
{
    M_AV_PROPS p = ZeroAVProps();
    p.vidProps.nWidth = width;
    p.vidProps.nHeight = height;
    p.vidProps.dblRate = rate;
    p.audProps.nChannels = 2;
    return p;
}

// A null frame is not a no-signal frame, so `!NoSignal(f)` alone would accept null. ReadUntil
// checks for null before it calls a predicate, which is why the lambdas below can leave that test
// out.
bool NoSignal(const FFFramePtr& frame)
{
    return frame && (frame->Flags() & kFrameFlagNoSignal) != 0;
}

// Largest absolute sample over the channels, exactly 0 for pure silence. It reads planar float
// audio, one plane per channel with nb_samples values in each; another sample format would be
// misread. The frame must carry audio.
float Peak(const FFFramePtr& frame)
{
    const AVFrame* audio = frame->Audio();
    float peak = 0;
    for (int c = 0; c < audio->ch_layout.nb_channels; ++c) {
        const auto* plane = reinterpret_cast<const float*>(audio->extended_data[c]);
        for (int i = 0; i < audio->nb_samples; ++i)
            peak = std::max(peak, std::fabs(plane[i]));
    }
    return peak;
}

// Every frame read, real or not, must come after the one before.
struct Timeline {
    // Starts below 0 so that a first frame at time 0 counts as a step forward.
    int64_t lastUs = -1;
    int backwards = 0;
    void See(const FFFramePtr& frame)
    {
        // The comparison adds 0 or 1. With `<=`, a time given out twice counts as a step backwards
        // too.
        backwards += frame->PtsUs() <= lastUs;
        lastUs = frame->PtsUs();
    }
};

// Reads frames until one satisfies `wanted` or the time is up.
FFFramePtr ReadUntil(FFLiveInput& input, const M_AV_PROPS& props,
                     const std::function<bool(const FFFramePtr&)>& wanted,
                     std::chrono::seconds limit, Timeline* timeline = nullptr)
{
    // The limit is tested between reads, so a read begun just before the deadline still finishes
    // and its frame is still considered.
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        IMFFramePtr frame;
        // The result code is left alone because reads that bring no frame are expected while
        // waiting for a feed; the loop looks at the frame pointer instead.
        input.ReadFrameAs(props, 200, frame, "");
        auto made = std::dynamic_pointer_cast<FFFrame>(frame);
        // Frames that `wanted` goes on to reject are recorded as well, so a caller's Timeline also
        // covers the switch from real to no-signal frames and back.
        if (made && timeline)
            timeline->See(made);
        if (made && wanted(made))
            return made;
    }
    return nullptr;
}

// Finds a sink by name because its index is not simply its place in sinks.ini: the test pattern is
// at 0 and the screen may be listed as well. It gives -1 when the name is missing.
int SinkIndex(FFLiveInput& input, const std::string& wanted)
{
    int count = 0;
    input.CountInputs(kCategorySinks, count);
    for (int i = 0; i < count; ++i) {
        std::string name;
        input.GetInputName(kCategorySinks, i, name);
        if (name == wanted)
            return i;
    }
    return -1;
}

// An MPEG-TS stream with a picture and a 1 kHz tone (at -18 dBFS, the sine
// source's level), sent in real time.
class UdpFeed {
public:
    explicit UdpFeed(int port) : port_(port) {}
    bool Start()
    {
        // `-re` holds the generated sources to real time. A key picture every 10 pictures (0.4 s
        // at 25 a second) lets a receiver that joins in the middle start decoding soon. 1316 bytes
        // are seven 188-byte transport stream packets. Each Start runs a new ffmpeg process, so
        // the stream begins afresh.
        return process_.Start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
                               "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                               "sine=frequency=1000:sample_rate=48000", "-c:v", "mpeg2video",
                               "-g", "10", "-c:a", "mp2", "-f", "mpegts",
                               "udp://127.0.0.1:" + std::to_string(port_) + "?pkt_size=1316"});
    }
    // SIGKILL gives ffmpeg no chance to finish the stream, so to the receiver the packets just
    // cease, as with a lost feed.
    void Stop() { process_.Stop(SIGKILL); }

private:
    int port_;
    TChildProcess process_;
};

// Takes one input, selected once, through a feed that is real, lost, real, lost for longer, and
// real again. The same Timeline sees the frames of each phase, so the last check covers the joins
// between them as well as the phases themselves.
TEST(LiveInputFeed, LostFeedGivesPacedNoSignalFramesAndRealFramesReturn)
{
    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    TTempDir dir;
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before the input below reads it.
    std::ofstream(dir.File("sinks.ini"))
        << "[Sinks]\nstudio feed=udp://127.0.0.1:" << port << "\n";
    LogCapture log;
    FFLiveInput input(dir.File("sinks.ini"));
    ASSERT_EQ(input.SetProperty("no_signal.enabled", "true"), M_OK);
    // Set before the selection, so the short wait already holds for the first loss of the feed.
    ASSERT_EQ(input.SetProperty("no_signal.max_wait_msec", "300"), M_OK);
    const int sink = SinkIndex(input, "studio feed");
    ASSERT_GE(sink, 0);
    ASSERT_EQ(input.SelectInput(kCategorySinks, sink, ""), M_OK);

    UdpFeed feed(port);
    ASSERT_TRUE(feed.Start());
    const M_AV_PROPS props = Custom(320, 240, 25);
    auto isReal = [](const FFFramePtr& f) { return !NoSignal(f); };
    Timeline timeline;
    FFFramePtr real = ReadUntil(input, props, isReal, 20s, &timeline);
    ASSERT_TRUE(real) << "the feed's frames arrive";
    EXPECT_EQ(real->Video()->width, 320);
    // One tick of sound: 48000 / 25 = 1920 samples.
    EXPECT_EQ(real->Audio()->nb_samples, 1920);
    // The first real picture need not have the tone with it yet, so a loud frame is waited for
    // separately. A sine at -18 dBFS peaks near 0.126 (10 to the power -18/20), so 0.03 leaves
    // ample room for what the codec changes.
    FFFramePtr loud = ReadUntil(input, props, [](const FFFramePtr& f) { return !NoSignal(f) && Peak(f) > 0.03f; }, 5s, &timeline);
    EXPECT_TRUE(loud) << "the feed's tone comes with its frames";

    feed.Stop();
    FFFramePtr lost = ReadUntil(input, props, NoSignal, 10s, &timeline);
    ASSERT_TRUE(lost) << "no-signal frames follow the lost feed";
    // Taken once the first no-signal frame is in hand, so the wait before the loss does not count
    // towards the pacing measured below.
    auto start = Clock::now();
    FFFramePtr previous = lost;
    for (int i = 0; i < 10; ++i) {
        IMFFramePtr frame;
        ASSERT_EQ(input.ReadFrameAs(props, 1000, frame, ""), M_OK);
        auto next = std::dynamic_pointer_cast<FFFrame>(frame);
        // This also stops the test on a null frame, which the lines below would dereference.
        ASSERT_TRUE(NoSignal(next));
        timeline.See(next);
        EXPECT_EQ(next->PtsUs() - previous->PtsUs(), 40000) << "one frame interval apart";
        EXPECT_EQ(Peak(next), 0.0f) << "silence";
        EXPECT_EQ(next->Audio()->nb_samples, 1920);
        previous = next;
    }
    // Ten frames are read after `lost`, but `lost` may have been picked up late in its tick, which
    // shortens the first interval. Nine full ones are therefore required: 9 * 40 = 360 ms.
    EXPECT_GE(Clock::now() - start, 9 * 40ms) << "at the frame rate, not faster";
    EXPECT_GT(previous->PtsUs(), real->PtsUs());

    // The new ffmpeg process starts its own timestamps over, yet the frames must continue after
    // `previous`: the input has to place the new stream on its running timeline.
    ASSERT_TRUE(feed.Start());
    FFFramePtr back = ReadUntil(input, props, isReal, 30s, &timeline);
    ASSERT_TRUE(back) << "real frames take over again without a new selection";
    EXPECT_GT(back->PtsUs(), previous->PtsUs()) << "the timeline goes on";

    // A longer outage: the input gives up on the silent socket and opens the
    // feed again, still without a new selection.
    feed.Stop();
    // The text stops before the length of the outage, so the check does not depend on how long the
    // input waited.
    auto reopened = [&] { return log.Has("'studio feed': no picture for"); };
    auto deadline = Clock::now() + 20s;
    // Reading goes on during the outage with a timeout of 0, so the no-signal frames of this
    // stretch are checked for order too.
    while (!reopened() && Clock::now() < deadline) {
        IMFFramePtr frame;
        input.ReadFrameAs(props, 0, frame, "");
        if (auto next = std::dynamic_pointer_cast<FFFrame>(frame))
            timeline.See(next);
    }
    ASSERT_TRUE(reopened());
    ASSERT_TRUE(feed.Start());
    EXPECT_TRUE(ReadUntil(input, props, isReal, 30s, &timeline)) << "back after the input opened the feed again";
    feed.Stop();
    EXPECT_EQ(timeline.backwards, 0) << "real and no-signal frames share one timeline";
}

// The clip holds 25 pictures. The first frame plus 62 more make about 2.5 s of playback, so the
// reads pass the end of the clip twice.
TEST(LiveInputFeed, FilePlaysInALoopInRealTime)
{
    TTempDir dir;
    const std::string clip = dir.File("clip.mp4");
    TProcessResult made = RunProcess(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
         "-t", "1", "-c:v", "mpeg4", "-c:a", "aac", clip},
        60s);
    ASSERT_TRUE(made.Succeeded()) << made.err;
    TProbeResult probe = ProbeMedia(clip);
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_NEAR(probe.duration, 1.0, 0.1);

    // The clip is named without a folder, so the input has to look for it beside sinks.ini.
    std::ofstream(dir.File("sinks.ini")) << "[Sinks]\nclip=clip.mp4\n";
    FFLiveInput input(dir.File("sinks.ini"));
    ASSERT_EQ(input.SelectInput(kCategorySinks, SinkIndex(input, "clip"), ""), M_OK);
    const M_AV_PROPS props = Custom(160, 120, 25);
    FFFramePtr first = ReadUntil(input, props, [](const FFFramePtr&) { return true; }, 10s);
    ASSERT_TRUE(first);
    auto start = Clock::now();
    FFFramePtr previous = first;
    int loud = 0;
    const int frames = 62;  // two and a half times through the one-second clip
    for (int i = 0; i < frames; ++i) {
        IMFFramePtr frame;
        ASSERT_EQ(input.ReadFrameAs(props, 1000, frame, ""), M_OK) << "frame " << i;
        auto next = std::dynamic_pointer_cast<FFFrame>(frame);
        EXPECT_FALSE(NoSignal(next));
        EXPECT_GT(next->PtsUs(), previous->PtsUs());
        // At most two ticks may be missing between neighbouring frames, also where the end of the
        // clip meets its start.
        EXPECT_LE(next->PtsUs() - previous->PtsUs(), 3 * 40000) << "no gap at the loop";
        // Loud frames are counted rather than demanded each time, which leaves room for quiet ones
        // around the loop. With 62 frames, 62 * 3 / 4 is 46 in integers, so 47 must be loud.
        loud += Peak(next) > 0.03f;
        previous = next;
    }
    // Some frames may already be queued when the clock starts, and these come without waiting. Six
    // are allowed for: (62 - 6) * 40 = 2240 ms at least.
    EXPECT_GE(Clock::now() - start, (frames - 6) * 40ms) << "read at the file's pace";
    EXPECT_GT(loud, frames * 3 / 4) << "the clip's sound plays along";
}

struct RateCase {
    const char* what;
    int sourceRate;
    bool dropEveryFifth;  // a source that loses frames: gaps in its timestamps
    double askedRate;
    bool stabilize;
    // The exact smallest and largest distance between neighbouring frames. Equal values mean
    // perfectly even steps; 40000 and 80000 mean that single ticks are missing in places.
    int64_t smallestStepUs, largestStepUs;
};

// Measures the steps between frame times for different source and asked rates. A 25 a second
// source asked for at 50 fills every other 20 ms tick: stabilized, the ticks between get repeats
// and the steps are 20 ms; otherwise they stay empty and the steps are 40 ms.
TEST(LiveInputFeed, RateIsHeldByRepeatingOrDroppingPictures)
{
    const RateCase cases[] = {
        {"gaps filled when stabilized", 25, true, 25, true, 40000, 40000},
        {"gaps left when not", 25, true, 25, false, 40000, 80000},
        {"50 into 25 drops every other", 50, false, 25, false, 40000, 40000},
        {"25 into 50 repeats when stabilized", 25, false, 50, true, 20000, 20000},
        {"25 into 50 skips ticks when not", 25, false, 50, false, 40000, 40000},
    };
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases with the same source share a file name, so `-y` is needed for the later one to
        // overwrite the clip without ffmpeg asking.
        const std::string clip = dir.File(std::string("clip") + std::to_string(c.sourceRate) +
                                          (c.dropEveryFifth ? "gaps" : "") + ".mp4");
        std::vector<std::string> make = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                         "-f", "lavfi", "-i",
                                         "testsrc2=size=160x120:rate=" + std::to_string(c.sourceRate),
                                         "-t", "3"};
        // Drops pictures 2, 7, 12 and so on. `passthrough` keeps the timestamps of the rest, so
        // pictures 1 and 3 stay 80 ms apart in the file instead of the hole being filled while
        // encoding.
        if (c.dropEveryFifth)
            make.insert(make.end(), {"-vf", "select='not(eq(mod(n\\,5)\\,2))'", "-fps_mode", "passthrough"});
        make.insert(make.end(), {"-c:v", "mpeg4", clip});
        TProcessResult made = RunProcess(make, 60s);
        ASSERT_TRUE(made.Succeeded()) << made.err;

        std::ofstream(dir.File("sinks.ini")) << "[Sinks]\nclip=" << clip << "\n";
        FFLiveInput input(dir.File("sinks.ini"));
        ASSERT_EQ(input.SetProperty("stabilize_fps", c.stabilize ? "true" : "false"), M_OK);
        ASSERT_EQ(input.SelectInput(kCategorySinks, SinkIndex(input, "clip"), ""), M_OK);
        const M_AV_PROPS props = Custom(160, 120, c.askedRate);
        FFFramePtr previous = ReadUntil(input, props, [](const FFFramePtr&) { return true; }, 10s);
        ASSERT_TRUE(previous);
        int64_t smallest = INT64_MAX, largest = 0;
        // Forty steps span at most about 2 s (with the gaps left in, four steps take 200 ms), so
        // the 3 s clip does not loop during the measurement.
        for (int i = 0; i < 40; ++i) {
            IMFFramePtr frame;
            ASSERT_EQ(input.ReadFrameAs(props, 1000, frame, ""), M_OK);
            auto next = std::dynamic_pointer_cast<FFFrame>(frame);
            smallest = std::min(smallest, next->PtsUs() - previous->PtsUs());
            largest = std::max(largest, next->PtsUs() - previous->PtsUs());
            // The clips have no audio stream, yet frames must carry a full tick of samples: 1920
            // at 25 and 960 at 50. This holds even where ticks are skipped and the frames are 40
            // ms apart.
            EXPECT_EQ(next->Audio()->nb_samples, int(48000 / c.askedRate)) << "a tick's worth of sound";
            previous = next;
        }
        EXPECT_EQ(smallest, c.smallestStepUs);
        EXPECT_EQ(largest, c.largestStepUs);
    }
}

// How much each line differs from the mean of its neighbours: the comb of
// two fields woven from different moments.
double CombEnergy(const AVFrame* picture)
{
    // Sums |2 * line - above - below| over the first plane, read as 8-bit samples. Lines of 100,
    // 200, 100 give 200, while an even slope of 100, 110, 120 gives 0. The first and last lines
    // lack a neighbour, hence the `height - 2` in the mean, and the picture needs at least three
    // lines.
    double energy = 0;
    for (int y = 1; y + 1 < picture->height; ++y)
        for (int x = 0; x < picture->width; ++x) {
            const uint8_t* p = picture->data[0] + x;
            // Rows may be padded, so lines are stepped by linesize and not by width.
            const int ls = picture->linesize[0];
            energy += std::abs(2 * p[y * ls] - p[(y - 1) * ls] - p[(y + 1) * ls]);
        }
    return energy / (picture->width * (picture->height - 2));
}

TEST(LiveInputFeed, InterlacedSourcesAreDeinterlacedWhenAskedOrWhenTheTargetIsProgressive)
{
    TTempDir dir;
    const std::string clip = dir.File("interlaced.mpg");
    // Pairs of pictures from a 50 a second source are woven into one, giving 25 a second whose two
    // fields are 20 ms apart. Moving parts of the test picture therefore comb, which CombEnergy
    // picks up.
    TProcessResult made = RunProcess(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=size=320x240:rate=50", "-vf", "tinterlace=mode=interleave_top,setfield=tff",
         "-t", "3", "-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", "-b:v", "4M", clip},
        60s);
    ASSERT_TRUE(made.Succeeded()) << made.err;
    std::ofstream(dir.File("sinks.ini")) << "[Sinks]\nclip=" << clip << "\n";

    struct Case {
        const char* what;
        bool unconverted;  // ReadFrame
        int32_t interlace;
        bool deinterlaced;
    } cases[] = {
        {"unconverted keeps the fields", true, 0, false},
        {"progressive target", false, 0, true},
        {"interlaced target keeps the fields", false, 1, false},
        {"deinterlace asked", false, 256, true},
    };
    // Comb energy of the unconverted picture, the measure for the other cases. It is filled by the
    // first case, so that one must stay first; the assertion on `raw` stops the test otherwise.
    double raw = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FFLiveInput input(dir.File("sinks.ini"));
        ASSERT_EQ(input.SelectInput(kCategorySinks, SinkIndex(input, "clip"), ""), M_OK);
        M_AV_PROPS props = Custom(320, 240, 25);
        props.vidProps.eInterlace = c.interlace;
        double energy = 0;
        int flagged = 0;
        const int frames = 15;
        // Eighteen reads, of which the first three are discarded and fifteen are averaged.
        for (int i = 0; i < frames + 3; ++i) {
            IMFFramePtr frame;
            MResult r = c.unconverted ? input.ReadFrame(1000, frame, "")
                                      : input.ReadFrameAs(props, 1000, frame, "");
            ASSERT_EQ(r, M_OK);
            if (i < 3)
                continue;  // made before the asked format reached the capture
            const AVFrame* picture = std::dynamic_pointer_cast<FFFrame>(frame)->Video();
            energy += CombEnergy(picture) / frames;
            flagged += picture->interlaced_frame;
        }
        if (c.unconverted)
            raw = energy;
        ASSERT_GT(raw, 0);
        if (c.deinterlaced) {
            // Relative bounds, since the absolute energy depends on the test picture. With a raw
            // energy of 20, a deinterlaced picture must come below 14 and one that keeps its
            // fields above 18.
            EXPECT_LT(energy, raw * 0.7);
            EXPECT_EQ(flagged, 0);
        } else {
            EXPECT_GT(energy, raw * 0.9);
            EXPECT_EQ(flagged, frames) << "still marked as fields";
        }
    }
}

TEST(LiveInputFeed, TheScreenIsASinkWhenADisplayExists)
{
    TXDisplay x;
    AIRLUME_REQUIRE(x.Running(), x.Missing());
    const std::string name = x.Name();

    const char* old = std::getenv("DISPLAY");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    // DISPLAY names the test's own display just while the input is constructed and is put back
    // before the sinks are listed. The test thus relies on the input taking the display's name in
    // its constructor.
    setenv("DISPLAY", name.c_str(), 1);
    TTempDir dir;
    FFLiveInput input(dir.File("none.ini"));
    if (old)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
    const int screen = SinkIndex(input, "screen");
    // Also rejects the -1 that SinkIndex gives when no screen is listed.
    ASSERT_GT(screen, 0) << "listed after the test pattern";
    ASSERT_EQ(input.SelectInput(kCategorySinks, screen, ""), M_OK);
    FFFramePtr frame = ReadUntil(input, Custom(320, 240, 30), [](const FFFramePtr& f) { return !NoSignal(f); }, 10s);
    ASSERT_TRUE(frame) << "the screen is captured";
    EXPECT_EQ(frame->Video()->width, 320);
    EXPECT_EQ(frame->Video()->height, 240);
    input.CloseInput();
}

// The program selects the sink again after every fifty no-signal frames; the
// no-signal frames must run on through it, one frame interval apart.
TEST(LiveInputFeed, NoSignalFramesKeepTheirPaceAcrossReselections)
{
    TTempDir dir;
    // Nothing sends to this port, so the frames read here must be no-signal ones from the start.
    std::ofstream(dir.File("sinks.ini")) << "[Sinks]\ndead feed=udp://127.0.0.1:" << FreeUdpPort() << "\n";
    FFLiveInput input(dir.File("sinks.ini"));
    ASSERT_EQ(input.SetProperty("no_signal.enabled", "true"), M_OK);
    const int sink = SinkIndex(input, "dead feed");
    ASSERT_EQ(input.SelectInput(kCategorySinks, sink, ""), M_OK);
    const M_AV_PROPS props = Custom(160, 120, 25);
    int64_t lastUs = -1;
    int64_t widestGapUs = 0;
    int run = 0;
    int reselections = 0;
    const auto deadline = Clock::now() + 20s;
    while (reselections < 3 && Clock::now() < deadline) {
        IMFFramePtr frame;
        input.ReadFrameAs(props, 0, frame, "");
        auto made = std::dynamic_pointer_cast<FFFrame>(frame);
        if (!made)
            continue;
        ASSERT_TRUE(NoSignal(made));
        // `lastUs` is not reset at a reselection, so the step from the last frame before it to the
        // first one after it is measured like the others.
        if (lastUs >= 0)
            widestGapUs = std::max(widestGapUs, made->PtsUs() - lastUs);
        lastUs = made->PtsUs();
        // Fires on the 51st frame of a run. Three runs are 153 frames, about 6 s at 25 a second,
        // well within the 20 s deadline.
        if (++run > 50) {
            run = 0;
            ++reselections;
            ASSERT_EQ(input.SelectInput(kCategorySinks, sink, ""), M_OK);
        }
    }
    EXPECT_EQ(reselections, 3);
    EXPECT_LE(widestGapUs, 40000) << "a reselection leaves a hole in the no-signal frames";
}

// A FIFO that nobody writes into says so and holds nothing up; once a writer
// comes, its frames are read.
TEST(LiveInputFeed, AFifoSinkWaitsForItsWriterWithoutBlocking)
{
    TTempDir dir;
    const std::string fifo = dir.File("feed.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir.File("sinks.ini")) << "[Sinks]\npiped=" << fifo << "\n";
    LogCapture log;
    FFLiveInput input(dir.File("sinks.ini"));
    ASSERT_EQ(input.SelectInput(kCategorySinks, SinkIndex(input, "piped"), ""), M_OK);
    const M_AV_PROPS props = Custom(160, 120, 25);
    // No-signal frames are not turned on here, and the predicate accepts whatever comes, so null
    // means that no frame at all arrived in 7 s.
    EXPECT_EQ(ReadUntil(input, props, [](const FFFramePtr&) { return true; }, 7s), nullptr);
    // Exactly one such line: the input may go on trying during these seconds, but must not repeat
    // the message.
    EXPECT_EQ(log.Count("Live input 'piped': cannot open " + fifo + ": nothing was written into the FIFO"), 1)
        << log.All();

    TChildProcess writer;
    // The path already exists as the FIFO, so without `-y` ffmpeg would stop to ask about
    // overwriting it. The sink is not selected again: the waiting input has to notice the writer
    // itself.
    ASSERT_TRUE(writer.Start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                              "testsrc2=size=320x240:rate=25", "-c:v", "mpeg2video", "-f", "mpegts", "-y", fifo}));
    EXPECT_NE(ReadUntil(input, props, [](const FFFramePtr& f) { return !NoSignal(f); }, 20s), nullptr) << log.All();
    // The writer goes first, so the close is timed on a FIFO whose other end has just disappeared.
    writer.Stop(SIGKILL);
    const auto start = Clock::now();
    EXPECT_EQ(input.CloseInput(), M_OK);
    EXPECT_LT(Clock::now() - start, 1500ms);
}

// Three ways to wait on the network: no packets arrive, no caller connects to the listener, no
// server answers. In each, CloseInput and a switch to another sink must finish within 1.5 s.
TEST(LiveInputFeed, CloseIsPromptEvenOnADeadNetworkSource)
{
    const int udpPort = FreeUdpPort();
    TTempDir dir;
    std::ofstream(dir.File("sinks.ini"))
        << "[Sinks]\n"
        << "dead udp=udp://127.0.0.1:" << udpPort << "\n"
        << "dead srt=srt://127.0.0.1:" << FreeUdpPort() << "?mode=listener\n"
        << "dead rtmp=rtmp://127.0.0.1:" << FreeUdpPort() << "/live/key\n";
    for (const char* name : {"dead udp", "dead srt", "dead rtmp"}) {
        SCOPED_TRACE(name);
        FFLiveInput input(dir.File("sinks.ini"));
        ASSERT_EQ(input.SelectInput(kCategorySinks, SinkIndex(input, name), ""), M_OK);
        // The read gets a timeout of -1 and its own thread, because it is meant to wait until
        // CloseInput ends it.
        auto reader = std::async(std::launch::async, [&] {
            IMFFramePtr frame;
            return input.ReadFrameAs(Custom(160, 120, 25), -1, frame, "");
        });
        // Still waiting after half a second, so the close below really meets a blocked reader.
        EXPECT_EQ(reader.wait_for(500ms), std::future_status::timeout);
        auto start = Clock::now();
        EXPECT_EQ(input.CloseInput(), M_OK);
        EXPECT_LT(Clock::now() - start, 1500ms);
        ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(reader.get(), M_FALSE);
        // Selected again and dropped at once: still prompt.
        ASSERT_EQ(input.SelectInput(kCategorySinks, SinkIndex(input, name), ""), M_OK);
        start = Clock::now();
        // Sink 0 is the test pattern. Selecting it makes the input let go of the dead source,
        // which is the part being timed.
        ASSERT_EQ(input.SelectInput(kCategorySinks, 0, ""), M_OK);
        EXPECT_LT(Clock::now() - start, 1500ms);
    }
}

// A clip served over HTTPS by nginx with a certificate of the test's own
// authority, which the system does not know; an HLS playlist served over
// plain HTTP whose segments are on that HTTPS server.
TEST(LiveInputFeed, HttpsFeedsCheckTheServersCertificateUnlessToldOtherwise)
{
    AIRLUME_REQUIRE(TlsServerInstalled(), "openssl and nginx's stream module (libnginx-mod-stream)");
    TTestAuthority authority;
    TNginxRtmp server;
    ASSERT_EQ(StartTlsServer(authority, server), "");
    // `-hls_base_url` writes full HTTPS addresses into the playlist. The playlist itself can then
    // be fetched over plain HTTP while its segments still need the certificate check. A key
    // picture every 25 pictures lets the segments be cut at one second.
    TProcessResult made = RunProcess(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
         "-t", "2", "-c:v", "mpeg2video", "-g", "25", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
         "-hls_base_url", server.HttpsUrl(""), server.WebFolder() + "/segments.m3u8"},
        60s);
    ASSERT_TRUE(made.Succeeded()) << made.err;
    std::filesystem::copy_file(server.WebFolder() + "/segments0.ts", server.WebFolder() + "/clip.ts");

    // Options follow the address in the same sinks.ini value, after a space and in quotes.
    const std::string ca = " ca_file='" + authority.CaFile() + "'";
    struct TCase {
        const char* name;
        std::string url;
        bool plays;
        const char* logged;  // a log line holds this
    };
    // For the playlist cases the option stands with the playlist's address but must take effect on
    // the segment requests: without the authority nothing plays, with it the segments do.
    const TCase cases[] = {
        {"clip", server.HttpsUrl("clip.ts"), false, "the server's certificate was refused"},
        {"clip with its authority", server.HttpsUrl("clip.ts") + ca, true, nullptr},
        {"clip unchecked", server.HttpsUrl("clip.ts") + " tls_verify='0'", true, nullptr},
        {"segments", server.HttpUrl("segments.m3u8"), false, nullptr},
        {"segments with their authority", server.HttpUrl("segments.m3u8") + ca, true, nullptr},
    };
    TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir.File("sinks.ini")) << "[Sinks]\nfeed=" << c.url << "\n";
        // A new capture for each case, so that a refusal logged for an earlier address cannot
        // satisfy this one.
        TMediaLogCapture log;
        FFLiveInput input(dir.File("sinks.ini"));
        ASSERT_EQ(input.SelectInput(kCategorySinks, SinkIndex(input, "feed"), ""), M_OK);
        // A case that must not play uses up its whole limit, hence the shorter 3 s; one that plays
        // returns at its first real frame.
        const FFFramePtr real =
            ReadUntil(input, Custom(160, 120, 25), [](const FFFramePtr& f) { return !NoSignal(f); }, c.plays ? 10s : 3s);
        EXPECT_EQ(real != nullptr, c.plays) << log.All();
        // The refusal is logged by the capture thread, maybe after the wait above.
        if (c.logged) {
            EXPECT_TRUE(WaitFor([&] { return log.Has(c.logged); }, 10s)) << log.All();
        }
        input.CloseInput();
    }
}

} // namespace
