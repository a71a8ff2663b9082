// The live input's lists: the sinks file and its bad lines, the order of the
// entries, unknown categories and indexes, and reads that wait even when
// nothing can be read.
#include "support/MediaLogCapture.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "diagnostics/SecretMask.h"
#include "media/ffmpeg/input/LiveInput.h"
#include "media/ffmpeg/input/Sinks.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using LogCapture = TMediaLogCapture;

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

M_AV_PROPS Custom(int width, int height, double rate)
{
    M_AV_PROPS p = ZeroAVProps();
    p.vidProps.nWidth = width;
    p.vidProps.nHeight = height;
    p.vidProps.dblRate = rate;
    return p;
}

std::vector<std::string> Names(FFLiveInput& input, int category)
{
    std::vector<std::string> names;
    int count = 0;
    EXPECT_EQ(input.CountInputs(category, count), M_OK);
    for (int i = 0; i < count; ++i) {
        std::string name;
        EXPECT_EQ(input.GetInputName(category, i, name), M_OK);
        names.push_back(name);
    }
    return names;
}

struct GoodLine {
    const char* line;
    const char* name;
    SinkKind kind;
    const char* format;
    const char* url;
    SinkTiming timing;
};

TEST(LiveInputSinks, UsableLinesBecomeEntries)
{
    const GoodLine cases[] = {
        {"studio feed=srt://127.0.0.1:9000?mode=listener", "studio feed", SinkKind::Media, "",
         "srt://127.0.0.1:9000?mode=listener", SinkTiming::Live},
        {"udp in = udp://127.0.0.1:5000 ", "udp in", SinkKind::Media, "", "udp://127.0.0.1:5000",
         SinkTiming::Live},
        {"lobby camera=v4l2:/dev/video2", "lobby camera", SinkKind::Media, "v4l2", "/dev/video2",
         SinkTiming::Live},
        {"cam=video4linux2:/dev/video0", "cam", SinkKind::Media, "v4l2", "/dev/video0",
         SinkTiming::Live},
        {"promo loop=/srv/media/promo.mp4", "promo loop", SinkKind::Media, "",
         "/srv/media/promo.mp4", SinkTiming::File},
        {"relative=clips/a.mp4", "relative", SinkKind::Media, "", "/etc/airlume/clips/a.mp4",
         SinkTiming::File},
        {"bars=lavfi:testsrc2=size=320x240:rate=25", "bars", SinkKind::Media, "lavfi",
         "testsrc2=size=320x240:rate=25", SinkTiming::File},
        {"web=https://127.0.0.1/a.mp4", "web", SinkKind::Media, "", "https://127.0.0.1/a.mp4",
         SinkTiming::ByDuration},
        {"pattern=builtin:Test Pattern", "pattern", SinkKind::TestPattern, "", "",
         SinkTiming::Live},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        SinksFile file = ParseSinksText(std::string("[Sinks]\r\n") + c.line + "\r\n",
                                        "/etc/airlume", "test");
        ASSERT_EQ(file.sinks.size(), 1u);
        const SinkEntry& e = file.sinks[0];
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.format, c.format);
        EXPECT_EQ(e.url, c.url);
        EXPECT_EQ(e.timing, c.timing);
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST(LiveInputSinks, EachBadLineIsLoggedOnceAndSkipped)
{
    const char* bad[] = {
        "just some words",
        "=udp://127.0.0.1:5000",
        "empty value=",
        "strange=nosuchprotocol://127.0.0.1/x",
        "device=kmsgrabby:/dev/dri/card0",
        "device two=v4l2:",
        "builtin=builtin:Colour Wheel",
        "url=udp://",
        "nul\x01name=udp://127.0.0.1:1",
        "[Nonsense]",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        LogCapture log;
        // Good entries around the bad line still count.
        SinksFile file = ParseSinksText(std::string("[Sinks]\nbefore=/a.mp4\n") + line +
                                            "\nafter=/b.mp4\n",
                                        "/", "test");
        std::vector<std::string> names;
        for (const auto& e : file.sinks)
            names.push_back(e.name);
        // After an unknown section its lines are not sinks, so "after" is gone too.
        if (std::string(line) == "[Nonsense]")
            EXPECT_EQ(names, std::vector<std::string>({"before"}));
        else
            EXPECT_EQ(names, std::vector<std::string>({"before", "after"}));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].find("line 3"), std::string::npos) << log.Lines()[0];
    }
}

TEST(LiveInputSinks, TlsUrlsTakeTheOptionsOfTheirConnections)
{
    TTempDir dir;
    const std::string ca = dir.File("ca.pem");
    WriteFile(ca, "certificates");
    using TOptions = std::vector<std::pair<std::string, std::string>>;
    struct TCase {
        std::string value;
        std::string url;       // empty: the line is refused
        TOptions options;
        std::string why;       // the refusal's log line holds this
    };
    const TCase cases[] = {
        {"https://127.0.0.1/a.ts ca_file='" + ca + "'", "https://127.0.0.1/a.ts", {{"ca_file", ca}}, ""},
        {"rtmps://127.0.0.1/live/x  tls_verify='0'", "rtmps://127.0.0.1/live/x", {{"tls_verify", "0"}}, ""},
        {"http://127.0.0.1/a.m3u8 CA_FILE=" + ca + " tls_verify=\"1\"", "http://127.0.0.1/a.m3u8",
         {{"ca_file", ca}, {"tls_verify", "1"}}, ""},
        {"rtmpts://127.0.0.1/live/x tls_verify='0'", "rtmpts://127.0.0.1/live/x", {{"tls_verify", "0"}}, ""},
        // A blank in another URL is still part of it, as before.
        {"file:///srv/my clip.mp4", "file:///srv/my clip.mp4", {}, ""},
        {"https://127.0.0.1/a.ts rw_timeout='1'", "", {}, "'rw_timeout' after the URL is no option of a TLS connection"},
        {"https://127.0.0.1/a.ts ca_file='" + dir.File("none.pem") + "'", "", {}, "cannot be read"},
        {"https://127.0.0.1/a.ts tls_verify='no'", "", {}, "bad value 'no' for tls_verify"},
        {"https://127.0.0.1/a.ts ca_file='" + ca, "", {}, "is not closed"},
        {"https://127.0.0.1/a.ts words", "", {}, "is not a name='value' pair"},
        {"rtmpts://127.0.0.1/live/x", "", {}, "rtmpts:// cannot check the server's certificate"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.value);
        LogCapture log;
        SinksFile file = ParseSinksText("[Sinks]\nfeed=" + c.value + "\n", "/", "test");
        if (c.url.empty()) {
            EXPECT_TRUE(file.sinks.empty());
            EXPECT_TRUE(log.Has(c.why)) << log.All();
            continue;
        }
        ASSERT_EQ(file.sinks.size(), 1u) << log.All();
        EXPECT_EQ(file.sinks[0].url, c.url);
        EXPECT_EQ(file.sinks[0].options, c.options);
    }
}

TEST(LiveInputSinks, FileLayoutDetails)
{
    LogCapture log;
    std::string text = "\xEF\xBB\xBF; a comment\r\n"
                       "# another\r\n"
                       "orphan=/x.mp4\r\n"
                       "[ sinks ]\r\n"
                       "one=/1.mp4\r\n"
                       "one=/again.mp4\r\n"
                       "[AUDIO]\r\n"
                       "desk mic=pulse:default\r\n"
                       "one=/audio-may-reuse-a-sink-name.wav\r\n" +
                       std::string(5000, 'x') + "\r\n";
    SinksFile file = ParseSinksText(text, "/", "test");
    ASSERT_EQ(file.sinks.size(), 1u);
    EXPECT_EQ(file.sinks[0].url, "/1.mp4") << "the first of two equal names counts";
    ASSERT_EQ(file.audio.size(), 2u);
    EXPECT_EQ(file.audio[0].name, "desk mic");
    EXPECT_EQ(file.audio[0].format, "pulse");
    EXPECT_EQ(log.Lines().size(), 3u) << "orphan, duplicate, long line";
}

TEST(LiveInputSinks, ListsInTheirOrder)
{
    TTempDir dir;
    WriteFile(dir.File("sinks.ini"), "[Sinks]\nzeta=/z.mp4\nalpha=/a.mp4\n"
                                     "test pattern=/clash.mp4\n[Audio]\ntone=lavfi:sine\n");
    LogCapture log;
    FFLiveInput input(dir.File("sinks.ini"));
    std::vector<std::string> sinks = Names(input, kCategorySinks);
    ASSERT_GE(sinks.size(), 3u);
    EXPECT_EQ(sinks.front(), "test pattern");
    EXPECT_EQ(std::vector<std::string>(sinks.end() - 2, sinks.end()),
              std::vector<std::string>({"zeta", "alpha"}));
    EXPECT_TRUE(log.Has("'test pattern' is already a built-in name"));

    std::vector<std::string> audio = Names(input, kCategoryExtAudio);
    ASSERT_GE(audio.size(), 2u);
    EXPECT_EQ(audio.front(), "Default");
    EXPECT_EQ(audio.back(), "tone");
}

TEST(LiveInputSinks, FileNamedByTheEnvironment)
{
    TTempDir dir;
    WriteFile(dir.File("elsewhere.ini"), "[Sinks]\nfrom env=/e.mp4\n");
    const char* old = std::getenv("AIRLUME_SINKS_FILE");
    std::string saved = old ? old : "";
    setenv("AIRLUME_SINKS_FILE", dir.File("elsewhere.ini").c_str(), 1);
    EXPECT_EQ(SinksFilePath(), dir.File("elsewhere.ini"));
    FFLiveInput input;
    std::vector<std::string> sinks = Names(input, kCategorySinks);
    EXPECT_EQ(sinks.back(), "from env");
    if (old)
        setenv("AIRLUME_SINKS_FILE", saved.c_str(), 1);
    else
        unsetenv("AIRLUME_SINKS_FILE");

    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string savedXdg = xdg ? xdg : "";
    setenv("XDG_CONFIG_HOME", "/config/root", 1);
    unsetenv("AIRLUME_SINKS_FILE");
    EXPECT_EQ(SinksFilePath(), "/config/root/tests_media/sinks.ini");
    if (xdg)
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (old)
        setenv("AIRLUME_SINKS_FILE", saved.c_str(), 1);
}

TEST(LiveInputSinks, MissingOrUnreadableFilesGiveTheBuiltInsOnly)
{
    TTempDir dir;
    WriteFile(dir.File("binary.ini"), std::string("\0\x01\x02[Sinks\xff\xfe", 11));
    for (std::string path : {dir.File("missing.ini"), dir.Path(), dir.File("binary.ini")}) {
        SCOPED_TRACE(path);
        FFLiveInput input(path);
        std::vector<std::string> sinks = Names(input, kCategorySinks);
        ASSERT_FALSE(sinks.empty());
        EXPECT_EQ(sinks.front(), "test pattern");
    }
}

// What is no file is named and refused at once: a FIFO nobody writes to
// would otherwise hold the start before any health file or signal handler.
TEST(LiveInputSinks, WhatIsNoFileIsNamedAndNotWaitedOn)
{
    TTempDir dir;
    ASSERT_EQ(mkfifo(dir.File("fifo.ini").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string kind;
    } cases[] = {{dir.File("fifo.ini"), "a FIFO"}, {dir.Path(), "a folder"}, {"/dev/zero", "a device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TMediaLogCapture log;
        auto read = std::async(std::launch::async, [&] { return ReadSinksFile(c.path); });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(3)), std::future_status::ready);
        EXPECT_TRUE(read.get().sinks.empty());
        EXPECT_EQ(log.Count("Sinks file " + c.path + " is " + c.kind + ", not a file; not read"), 1);
    }
}

TEST(LiveInputSinks, UnknownCategoriesAndIndexesAreRefusedAndLogged)
{
    TTempDir dir;
    LogCapture log;
    FFLiveInput input(dir.File("none.ini"));
    int count = -1;
    std::string name = "stale";
    struct Case {
        const char* what;
        MResult result;
    } cases[] = {
        {"count of category 7", input.CountInputs(7, count)},
        {"name in category 3", input.GetInputName(3, 0, name)},
        {"sink -1", input.GetInputName(kCategorySinks, -1, name)},
        {"sink past the end", input.GetInputName(kCategorySinks, 1000, name)},
        {"select category 5", input.SelectInput(5, 0, "")},
        {"select sink -1", input.SelectInput(kCategorySinks, -1, "")},
        {"select sink 1000", input.SelectInput(kCategorySinks, 1000, "")},
        {"select audio 1000", input.SelectInput(kCategoryExtAudio, 1000, "")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, M_INVALIDARG) << c.what;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(name, "");
    EXPECT_EQ(log.Lines().size(), std::size(cases)) << "each refusal says why";
}

TEST(LiveInputSinks, ReadsWaitWhenNothingIsSelected)
{
    TTempDir dir;
    FFLiveInput input(dir.File("none.ini"));
    ASSERT_EQ(input.SetProperty("no_signal.enabled", "true"), M_OK);
    ASSERT_EQ(input.SelectInput(kCategorySinks, -1, ""), M_INVALIDARG);
    struct Case {
        int waitMs;
        double rate;
        std::chrono::milliseconds atLeast;
    } cases[] = {{0, 25, 39ms}, {0, 10, 99ms}, {60, 25, 59ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waitMs);
        for (int round = 0; round < 3; ++round) {
            IMFFramePtr frame;
            auto start = Clock::now();
            EXPECT_EQ(input.ReadFrameAs(Custom(320, 240, c.rate), c.waitMs, frame, ""), M_FALSE);
            EXPECT_GE(Clock::now() - start, c.atLeast) << "no quick empty return to spin on";
            EXPECT_FALSE(frame) << "no input, no no-signal frames either";
        }
    }
    IMFFramePtr frame;
    auto start = Clock::now();
    EXPECT_EQ(input.ReadFrame(0, frame, ""), M_FALSE);
    EXPECT_GE(Clock::now() - start, 30ms);
}

TEST(LiveInputSinks, AnEndlessReadEndsWhenTheInputCloses)
{
    TTempDir dir;
    FFLiveInput input(dir.File("none.ini"));
    auto reader = std::async(std::launch::async, [&] {
        IMFFramePtr frame;
        return input.ReadFrameAs(Custom(320, 240, 30), -1, frame, "");
    });
    EXPECT_EQ(reader.wait_for(300ms), std::future_status::timeout) << "-1 waits for a frame";
    ASSERT_EQ(input.CloseInput(), M_OK);
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), M_FALSE);
}

TEST(LiveInputSinks, AFailedSinkLogsWhyAndTheReadsStillWait)
{
    TTempDir dir;
    WriteFile(dir.File("sinks.ini"), "[Sinks]\nmissing clip=" + dir.File("no-such.mp4") + "\n");
    LogCapture log;
    FFLiveInput input(dir.File("sinks.ini"));
    int count = 0;
    input.CountInputs(kCategorySinks, count);
    ASSERT_EQ(input.SelectInput(kCategorySinks, count - 1, ""), M_OK);
    auto deadline = Clock::now() + 10s;
    while (!log.Has("cannot open") && Clock::now() < deadline) {
        IMFFramePtr frame;
        auto start = Clock::now();
        EXPECT_EQ(input.ReadFrameAs(Custom(160, 120, 25), 0, frame, ""), M_FALSE);
        EXPECT_GE(Clock::now() - start, 39ms);
    }
    EXPECT_TRUE(log.Has("Live input 'missing clip': cannot open"));
    // The capture thread keeps trying, but says so once.
    IMFFramePtr frame;
    input.ReadFrameAs(Custom(160, 120, 25), 2500, frame, "");
    size_t said = 0;
    for (const auto& line : log.Lines())
        said += line.find("cannot open") != std::string::npos;
    EXPECT_EQ(said, 1u);
}

TEST(LiveInputSinks, UrlsInLogLinesHideKeys)
{
    struct Case {
        const char* url;
        const char* shown;
    } cases[] = {
        {"rtmp://live.example/app/SECRETKEY", "rtmp://live.example/app/****"},
        {"srt://127.0.0.1:9000?mode=caller&passphrase=hunter22", "srt://127.0.0.1:9000?****"},
        {"rtmp://user:pw@host:1935/app", "rtmp://user:****@host:1935/app"},
        {"https://host/path/to/file.mp4?token=abc", "https://host/path/****?****"},
        {"udp://127.0.0.1:5000", "udp://127.0.0.1:5000"},
        {"/srv/media/promo.mp4", "/srv/media/promo.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskStreamSecrets(c.url), c.shown) << c.url;
}

} // namespace
