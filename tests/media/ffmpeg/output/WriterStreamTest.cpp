// Streams from the real writer to a local nginx RTMP server and to stuck or
// missing peers on loopback.
#include "support/MediaLogCapture.h"
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "FrameMaker.h"
#include "media/ffmpeg/output/Writer.h"
#include "support/Nginx.h"
#include "support/Probe.h"
#include "support/Requirement.h"
#include "support/TempDir.h"
#include "support/TestAuthority.h"
#include "support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A live source: pushes frames at their own rate from a thread, as the program
// thread does, and counts how the writer answered.
class TLiveFeeder {
public:
    TLiveFeeder(FFWriter& writer, TFrameMaker maker, int waitMs)
        : writer_(writer), maker_(maker), waitMs_(waitMs), thread_([this] { Run(); })
    {
    }
    ~TLiveFeeder() { Stop(); }

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int64_t Taken() const { return taken_; }
    int64_t Refused() const { return refused_; }

private:
    void Run()
    {
        const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / maker_.rate));
        const auto start = Clock::now();
        for (int64_t i = 0; !stop_; ++i) {
            // Pacing a live source, not waiting for a result.
            std::this_thread::sleep_until(start + i * interval);
            MResult result = writer_.PushFrame(maker_.Make(i), waitMs_, "");
            (result == M_OK ? taken_ : refused_)++;
        }
    }

    FFWriter& writer_;
    TFrameMaker maker_;
    int waitMs_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> taken_{0};
    std::atomic<int64_t> refused_{0};
    std::thread thread_;
};

// A counter of the writer as a number.
int64_t Counter(FFWriter& writer, const std::string& name)
{
    std::string value;
    return writer.GetAttribute(name, value) == M_OK && !value.empty() ? std::stoll(value) : -1;
}


// Collects the engine's log lines for one test.
using TLogCapture = TMediaLogCapture;

// Listens on loopback at `port` (0: a free one, then given back in `port`);
// -1 when it cannot.
int ListenOnLoopback(int& port, int option, int value)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(listener, SOL_SOCKET, option, &value, sizeof value);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(listener);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return listener;
}

// A TCP peer that accepts the connection and never reads: a stuck network.
class TStuckPeer {
public:
    TStuckPeer() { listener_ = ListenOnLoopback(port_, SO_RCVBUF, 4096); }
    ~TStuckPeer() { close(listener_); }
    int Port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
};

TEST(WriterStreamTest, StreamsToNginxAndThePullGetsItBack)
{
    TNginxRtmp server;
    ASSERT_TRUE(server.Start()) << server.LastError();
    TTempDir dir;
    FFWriter writer;
    ASSERT_EQ(writer.OpenOutput(server.Url("cam"), 1, "video::bitrate='600k' audio::bitrate='96k'"), M_OK);
    TLiveFeeder feeder(writer, TFrameMaker{}, -1);

    const std::string pulled = dir.File("pulled.flv");
    TProcessResult pull = PullStream(server.Url("cam"), 3.0, pulled);
    ASSERT_TRUE(pull.Succeeded()) << pull.err << server.ErrorLog();
    feeder.Stop();
    EXPECT_EQ(feeder.Refused(), 0);
    const auto closing = Clock::now();
    EXPECT_EQ(writer.CloseOutput(1), M_OK);
    EXPECT_LT(Clock::now() - closing, 2s);

    TProbeResult probe = ProbeMedia(pulled);
    ASSERT_TRUE(probe.ok) << probe.error;
    const TProbeStream* video = probe.Find("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codecName, "h264");
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    EXPECT_NEAR(video->nominalRate, 25, 0.01);
    const TProbeStream* audio = probe.Find("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->codecName, "aac");
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_NEAR(probe.duration, 3.0, 0.5);
}

// RTMPS through nginx ending TLS with a certificate of the test's own
// authority, which the system does not know.
class WriterTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AIRLUME_REQUIRE(TlsServerInstalled(), "openssl and nginx's stream module (libnginx-mod-stream)");
        ASSERT_TRUE(authority.Make()) << authority.LastError();
    }

    // Starts the server with a certificate made out to altName.
    void Serve(const std::string& altName)
    {
        std::string certificate, key;
        ASSERT_TRUE(authority.Issue("server", altName, certificate, key)) << authority.LastError();
        server.ServeTls(certificate, key);
        ASSERT_TRUE(server.Start()) << server.LastError();
    }

    struct TCase {
        const char* name;
        std::string config;
        bool streams;        // the server gets the stream
        std::string logged;  // a log line holds this
    };

    void Check(const TCase& c)
    {
        SCOPED_TRACE(c.name);
        TLogCapture log;
        FFWriter writer;
        ASSERT_EQ(writer.OpenOutput(server.TlsUrl(c.name), 1, c.config), M_OK) << log.All();
        TLiveFeeder feeder(writer, TFrameMaker{}, -1);
        if (c.streams) {
            EXPECT_TRUE(WaitFor([&] { return server.BytesIn(c.name) > 0; }, 10s)) << log.All() << server.ErrorLog();
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(WaitFor([&] { return log.Has(c.logged); }, 10s)) << log.All();
        }
        if (!c.streams) {
            EXPECT_LE(server.BytesIn(c.name), 0);
            EXPECT_EQ(Counter(writer, "stat::frames_in"), 0);
        }
        feeder.Stop();
        writer.CloseOutput(1);
    }

    TTestAuthority authority;
    TNginxRtmp server;
};

TEST_F(WriterTlsTest, TheServersCertificateIsCheckedUnlessToldOtherwise)
{
    Serve("IP:127.0.0.1");
    for (const TCase& c : {
             TCase{"unknown_authority", "", false,
                   "the server's certificate was refused: Peer certificate failed verification (ca_file='...'"},
             TCase{"check_asked_for", "tls_verify='1'", false, "Peer certificate failed verification"},
             TCase{"its_authority", "ca_file='" + authority.CaFile() + "'", true, ""},
             TCase{"check_off", "tls_verify='0'", true, "is not checked (tls_verify='0')"},
         })
        Check(c);
}

TEST_F(WriterTlsTest, ACertificateForAnotherHostIsRefusedEvenFromItsAuthority)
{
    Serve("DNS:elsewhere.test");
    Check({"other_host", "ca_file='" + authority.CaFile() + "'", false,
           "The certificate's owner does not match hostname 127.0.0.1"});
}

// HLS sent by PUT to an HTTPS server: the segments and playlists, which the
// container opens itself, check the server like the destination would.
TEST_F(WriterTlsTest, PlaylistsSentOverHttpsCheckTheServerToo)
{
    Serve("IP:127.0.0.1");
    const std::string hls = "format='hls' method='PUT' hls_time='1' video::gop='25'";
    for (const TCase& c : {
             TCase{"unknown_authority", hls, false, "the server's certificate was refused"},
             TCase{"its_authority", hls + " ca_file='" + authority.CaFile() + "'", true, ""},
         }) {
        SCOPED_TRACE(c.name);
        TLogCapture log;
        FFWriter writer;
        ASSERT_EQ(writer.OpenOutput(server.HttpsUrl(std::string(c.name) + "/live.m3u8"), 1, c.config), M_OK)
            << log.All();
        TLiveFeeder feeder(writer, TFrameMaker{}, -1);
        const std::string playlist = server.WebFolder() + "/" + c.name + "/live.m3u8";
        if (c.streams) {
            EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(playlist); }, 15s)) << log.All();
        } else {
            EXPECT_TRUE(WaitFor([&] { return log.Has(c.logged); }, 15s)) << log.All();
            EXPECT_FALSE(std::filesystem::exists(server.WebFolder() + "/" + c.name));
        }
        feeder.Stop();
        writer.CloseOutput(1);
    }
}

TEST(WriterStreamTest, StreamsMpegTsOverUdpAndSrt)
{
    struct TCase {
        const char* name;
        std::string writerUrl;  // where the writer sends
        std::string pullUrl;    // where ffmpeg listens
    };
    const int udpPort = FreeLoopbackPort();
    const int srtPort = FreeLoopbackPort();
    const TCase cases[] = {
        {"udp", "udp://127.0.0.1:" + std::to_string(udpPort),
         "udp://127.0.0.1:" + std::to_string(udpPort)},
        {"srt", "srt://127.0.0.1:" + std::to_string(srtPort) + "?mode=caller",
         "srt://127.0.0.1:" + std::to_string(srtPort) + "?mode=listener"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TTempDir dir;
        const std::string pulled = dir.File("pulled.flv");
        // The listener comes first; the writer then connects (srt) or simply sends (udp).
        auto pull = std::async(std::launch::async, [&] { return PullStream(tc.pullUrl, 2.0, pulled); });
        FFWriter writer;
        ASSERT_EQ(writer.OpenOutput(tc.writerUrl, 1, "video::gop='25'"), M_OK);
        {
            TLiveFeeder feeder(writer, TFrameMaker{}, -1);
            ASSERT_EQ(pull.wait_for(30s), std::future_status::ready);
        }
        writer.CloseOutput(1);
        TProcessResult result = pull.get();
        ASSERT_TRUE(result.Succeeded()) << result.err;
        TProbeResult probe = ProbeMedia(pulled);
        ASSERT_TRUE(probe.ok) << probe.error;
        ASSERT_NE(probe.Find("video"), nullptr);
        EXPECT_EQ(probe.Find("video")->codecName, "h264");
        EXPECT_EQ(probe.Find("video")->width, 320);
        ASSERT_NE(probe.Find("audio"), nullptr);
        EXPECT_EQ(probe.Find("audio")->codecName, "aac");
    }
}

TEST(WriterStreamTest, ReconnectsWhenTheServerComesBack)
{
    TNginxRtmp server;
    ASSERT_TRUE(server.Start()) << server.LastError();
    TLogCapture log;
    FFWriter writer;
    ASSERT_EQ(writer.OpenOutput(server.Url("cam"), 1, ""), M_OK);
    TLiveFeeder feeder(writer, TFrameMaker{}, -1);
    ASSERT_TRUE(WaitFor([&] { return server.BytesIn("cam") > 0; }, 10s)) << server.ErrorLog();

    server.Stop();
    const int64_t refusedBefore = feeder.Refused();
    // While it reconnects the writer takes frames and drops them: the frame
    // count freezes for the program's stall check, and no refusal is counted.
    ASSERT_TRUE(WaitFor([&] { return Counter(writer, "stat::buffers_overflow") > 30; }, 15s))
        << "frames given while the server is gone are dropped as overflows";
    const int64_t frozen = Counter(writer, "stat::frames_in");
    EXPECT_FALSE(WaitFor([&] { return Counter(writer, "stat::frames_in") != frozen; }, 500ms));
    EXPECT_EQ(feeder.Refused(), refusedBefore) << "an outage is no refusal";
    std::string cause;
    writer.GetAttribute("stat::error", cause);
    EXPECT_FALSE(cause.empty());

    // Frames are back once the server holds more than the stream's headers.
    const auto restarted = Clock::now();
    ASSERT_TRUE(server.Start()) << server.LastError();
    ASSERT_TRUE(WaitFor([&] { return server.BytesIn("cam") > 4096; }, 10s)) << log.All();
    const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - restarted);
    RecordProperty("reconnect_ms", static_cast<int>(back.count()));
    std::printf("[ MEASURED ] frames reach the restarted server after %lld ms\n",
                static_cast<long long>(back.count()));
    EXPECT_LT(back, 10s);
    EXPECT_NE(log.All().find("is back after"), std::string::npos) << log.All();

    // The new session starts with a keyframe: a fresh player can decode it.
    TTempDir dir;
    TProcessResult pull = PullStream(server.Url("cam"), 2.0, dir.File("after.flv"));
    ASSERT_TRUE(pull.Succeeded()) << pull.err;
    TProbeResult probe = ProbeMedia(dir.File("after.flv"));
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_NE(probe.Find("video"), nullptr);
    EXPECT_EQ(probe.Find("video")->width, 320);
    feeder.Stop();
    writer.CloseOutput(1);
}

// A TCP peer that keeps what each connection sends in a file of its own, and
// can go away (closing every connection) and come back on the same port.
class TCapturePeer {
public:
    explicit TCapturePeer(std::string folder) : folder_(std::move(folder)) {}
    ~TCapturePeer() { Stop(); }

    bool Start()
    {
        listener_ = ListenOnLoopback(port_, SO_REUSEADDR, 1);
        if (listener_ < 0)
            return false;
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            close(listener_);
        listener_ = -1;
    }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    std::string Connection(int n) const { return folder_ + "/connection" + std::to_string(n) + ".flv"; }
    int Connections() const { return connections_; }

private:
    void Run()
    {
        int client = -1;
        std::FILE* out = nullptr;
        while (!stop_) {
            pollfd watch{client >= 0 ? client : listener_, POLLIN, 0};
            if (poll(&watch, 1, 50) <= 0)
                continue;
            if (client < 0) {
                client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0)
                    out = std::fopen(Connection(connections_++).c_str(), "wb");
                continue;
            }
            char buffer[65536];
            const ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0) {
                close(client);
                client = -1;
                std::fclose(out);
                continue;
            }
            std::fwrite(buffer, 1, static_cast<size_t>(got), out);
        }
        if (client >= 0) {
            close(client);
            std::fclose(out);
        }
    }

    const std::string folder_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// The encoders go on while a stream is down, from its loss or from the start:
// the connection made when it is back must still begin at a keyframe at time
// 0, with the sound of that moment, and run on from there without a hole.
struct TJoinCase {
    const char* name;
    bool reachedFirst;  // false: down from the start
};

void PrintTo(const TJoinCase& c, std::ostream* os)
{
    *os << c.name;
}

class WriterJoin : public ::testing::TestWithParam<TJoinCase> {};

TEST_P(WriterJoin, TheConnectionBeginsAtAKeyframeWithItsSound)
{
    const bool reachedFirst = GetParam().reachedFirst;
    TTempDir dir;
    TCapturePeer peer(dir.Path());
    ASSERT_TRUE(peer.Start());
    if (!reachedFirst)
        peer.Stop();
    TLogCapture log;
    FFWriter writer;
    TFrameMaker maker;
    // Keyframes of its own ten seconds apart: a connection made later can
    // only begin at one asked for while it was down.
    ASSERT_EQ(writer.OpenOutput(peer.Url(), 1, "format='flv' video::gop='250'"), M_OK);
    TLiveFeeder feeder(writer, maker, -1);
    if (reachedFirst) {
        ASSERT_TRUE(WaitFor([&] { return Counter(writer, "stat::frames_out") > 25; }, 10s)) << log.All();
        peer.Stop();
    }
    ASSERT_TRUE(WaitFor([&] { return Counter(writer, "stat::buffers_overflow") > 40; }, 15s)) << log.All();
    ASSERT_TRUE(peer.Start());
    ASSERT_TRUE(WaitFor([&] { return log.All().find("is back after") != std::string::npos; }, 10s)) << log.All();
    const int64_t outBefore = Counter(writer, "stat::frames_out");
    ASSERT_TRUE(WaitFor([&] { return Counter(writer, "stat::frames_out") > outBefore + 75; }, 10s));
    feeder.Stop();
    ASSERT_EQ(writer.CloseOutput(1), M_OK);
    peer.Stop();

    const int connection = reachedFirst ? 1 : 0;
    ASSERT_EQ(peer.Connections(), connection + 1);
    const std::string file = peer.Connection(connection);
    EXPECT_TRUE(FirstPictureIsKeyframe(file));
    const std::vector<double> pictures = VideoPacketTimes(file);
    const std::vector<double> sound = PacketTimes(file, "a:0");
    ASSERT_GT(pictures.size(), 75u);
    ASSERT_FALSE(sound.empty());
    // FLV holds no negative time: the muxer moves the whole stream by the
    // keyframe's decoding delay (two pictures here).
    EXPECT_LT(pictures.front(), 0.1) << "the connection's time does not begin at its first picture";
    const TTimeline timeline = CheckTimeline(pictures, maker.rate);
    EXPECT_TRUE(timeline.Continuous()) << timeline.gaps << " gaps, " << timeline.repeats << " repeats";
    EXPECT_NEAR(sound.front(), pictures.front(), 0.05)
        << "sound begins at " << sound.front() << " s, the pictures at " << pictures.front() << " s";
}

INSTANTIATE_TEST_SUITE_P(Streams, WriterJoin, ::testing::Values(
    TJoinCase{"AfterAnOutage", true},
    TJoinCase{"DownFromTheStart", false}));

// The seconds of the first "is back after N s" line; -1 when there is none.
double BackAfterSeconds(TLogCapture& log)
{
    for (const std::string& line : log.Lines())
        if (const auto at = line.find(" is back after "); at != std::string::npos)
            return std::stod(line.substr(at + 15));
    return -1;
}

// The server is gone for four seconds, and halfway through the program
// restarts the writer as its stall check would: a soft restart closes and
// opens the same writer, a full restart opens a new one. "is back after"
// gives the whole outage either way.
struct TOutageCase {
    const char* name;
    enum class ERestart { None, SameWriter, NewWriter } restart;
};

void PrintTo(const TOutageCase& c, std::ostream* os)
{
    *os << c.name;
}

class WriterOutage : public ::testing::TestWithParam<TOutageCase> {};

TEST_P(WriterOutage, IsBackAfterTheTimeSinceTheDestinationWasLost)
{
    using ERestart = TOutageCase::ERestart;
    const TOutageCase& c = GetParam();
    TNginxRtmp server;
    ASSERT_TRUE(server.Start()) << server.LastError();
    TLogCapture log;
    auto writer = std::make_unique<FFWriter>();
    const std::string url = server.Url(std::string("outage") + c.name);
    ASSERT_EQ(writer->OpenOutput(url, 1, ""), M_OK);
    auto feeder = std::make_unique<TLiveFeeder>(*writer, TFrameMaker{}, -1);
    ASSERT_TRUE(WaitFor([&] { return server.BytesIn(std::string("outage") + c.name) > 0; }, 10s)) << server.ErrorLog();

    server.Stop();
    const auto lost = Clock::now();
    std::string cause;
    ASSERT_TRUE(WaitFor([&] { return writer->GetAttribute("stat::error", cause) == M_OK && !cause.empty(); }, 10s));
    // The writer counts from when it met the loss, a moment after the server went.
    const auto noticed = Clock::now();
    std::this_thread::sleep_until(lost + 2s);
    if (c.restart == ERestart::SameWriter) {
        writer->CloseOutput(1);
        EXPECT_EQ(writer->OpenOutput(url, 1, ""), M_OK);
    } else if (c.restart == ERestart::NewWriter) {
        feeder->Stop();
        writer->CloseOutput(1);
        writer = std::make_unique<FFWriter>();
        EXPECT_EQ(writer->OpenOutput(url, 1, ""), M_OK);
        feeder = std::make_unique<TLiveFeeder>(*writer, TFrameMaker{}, -1);
    }
    std::this_thread::sleep_until(lost + 4s);
    const double goneSinceNoticed = std::chrono::duration<double>(Clock::now() - noticed).count();
    ASSERT_TRUE(server.Start()) << server.LastError();
    ASSERT_TRUE(WaitFor([&] { return BackAfterSeconds(log) >= 0; }, 10s)) << log.All();
    const double outage = std::chrono::duration<double>(Clock::now() - lost).count();
    EXPECT_GE(BackAfterSeconds(log), goneSinceNoticed - 0.1) << log.All();
    EXPECT_LE(BackAfterSeconds(log), outage + 0.1) << log.All();
    EXPECT_EQ(log.Count(" is back after "), 1) << log.All();
    feeder->Stop();
    writer->CloseOutput(1);
}

INSTANTIATE_TEST_SUITE_P(Restarts, WriterOutage, ::testing::Values(
    TOutageCase{"NoRestart", TOutageCase::ERestart::None},
    TOutageCase{"SoftRestart", TOutageCase::ERestart::SameWriter},
    TOutageCase{"FullRestart", TOutageCase::ERestart::NewWriter}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriterStreamTest, UnreachableServerIsRetriedWhileFramesAreDropped)
{
    TLogCapture log;
    FFWriter writer;
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/secretkey";
    ASSERT_EQ(writer.OpenOutput(url, 1, ""), M_OK) << "a stream that cannot connect yet is retried, not refused";
    TFrameMaker maker;
    EXPECT_EQ(writer.PushFrame(maker.Make(0), 0, ""), M_OK);
    EXPECT_EQ(writer.PushFrame(maker.Make(1), 50, ""), M_OK);
    EXPECT_EQ(Counter(writer, "stat::frames_in"), 0) << "a dropped frame is no frame in";
    EXPECT_EQ(Counter(writer, "stat::buffers_overflow"), 2);
    std::string value;
    writer.GetAttribute("stat::error", value);
    EXPECT_NE(value.find("connect"), std::string::npos) << value;

    const auto closing = Clock::now();
    EXPECT_EQ(writer.CloseOutput(1), M_OK);
    EXPECT_LT(Clock::now() - closing, 2s);
    EXPECT_NE(log.All().find("retrying"), std::string::npos) << log.All();
    EXPECT_EQ(log.All().find("secretkey"), std::string::npos) << "stream keys stay out of the log";
}

TEST(WriterStreamTest, AStuckNetworkCostsPicturesNotTheEncoderAndCloseReturnsInTime)
{
    TStuckPeer peer;
    ASSERT_GT(peer.Port(), 0);
    TLogCapture log;
    FFWriter writer;
    writer.SetAttribute("writer.buffers", "4");
    ASSERT_EQ(writer.OpenOutput("tcp://127.0.0.1:" + std::to_string(peer.Port()), 1, ""), M_OK);

    // Once the peer's buffers are full the sender hangs in a send. Encoding
    // goes on: every frame is taken, and the packet queue drops the oldest
    // groups of pictures beyond its couple of seconds.
    TFrameMaker maker;
    maker.noise = true;
    MResult result = M_OK;
    const auto deadline = Clock::now() + 60s;
    for (int64_t i = 0; result == M_OK && Counter(writer, "stat::frames_dropped") == 0 && Clock::now() < deadline; ++i)
        result = writer.PushFrame(maker.Make(i), 1000, "");
    ASSERT_EQ(result, M_OK) << "a stuck network held up the writer";
    ASSERT_GT(Counter(writer, "stat::frames_dropped"), 0) << "the peer never stopped the sender";
    EXPECT_EQ(Counter(writer, "stat::buffers_overflow"), 0);
    EXPECT_TRUE(WaitFor([&] { return log.All().find("encoded pictures dropped to keep up") != std::string::npos; }, 5s))
        << log.All();

    const auto closing = Clock::now();
    EXPECT_EQ(writer.CloseOutput(1), M_OK);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closing);
    std::printf("[ MEASURED ] close with a stuck network took %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, 2s);
    EXPECT_EQ(writer.PushFrame(maker.Make(0), -1, ""), M_FAIL) << "a closed writer takes nothing";
}

TEST(WriterStreamTest, PushesWhileAnotherThreadReopensNeverHangOrCrash)
{
    TTempDir dir;
    FFWriter writer;
    writer.SetAttribute("writer.buffers", "8");
    std::atomic<bool> stop{false};
    std::atomic<int64_t> unexpected{0};
    std::thread pusher([&] {
        TFrameMaker maker;
        for (int64_t i = 0; !stop; ++i) {
            MResult r = writer.PushFrame(maker.Make(i), i % 2 ? -1 : 5, "");
            if (r != M_OK && r != M_FALSE && r != M_FAIL)
                ++unexpected;
        }
    });
    std::thread reader([&] {
        std::string value;
        while (!stop)
            for (const char* name : {"stat::frames_in", "stat::buffered", "stat::breaks_in", "stat::error"})
                writer.GetAttribute(name, value);
    });
    for (int round = 0; round < 6; ++round) {
        ASSERT_EQ(writer.OpenOutput(dir.File("part" + std::to_string(round) + ".mp4"), 1, ""), M_OK);
        std::string taken;
        const auto before = writer.GetAttribute("stat::frames_in", taken) == M_OK ? std::stoll(taken) : 0;
        WaitFor([&] { return writer.GetAttribute("stat::frames_in", taken) == M_OK && std::stoll(taken) > before + 5; },
                10s);
        ASSERT_EQ(writer.CloseOutput(1), M_OK);
    }
    stop = true;
    pusher.join();
    reader.join();
    EXPECT_EQ(unexpected, 0);
    std::string taken;
    writer.GetAttribute("stat::frames_in", taken);
    EXPECT_GT(std::stoll(taken), 30);
}

} // namespace

namespace {

// A loopback server that takes each connection and hangs up at once, counting
// them: every count is one connection attempt of the writer.
class THangUpPeer {
public:
    THangUpPeer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~THangUpPeer()
    {
        stop_ = true;
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    int Port() const { return port_; }
    int Accepted() const { return accepted_.load(); }

private:
    void Serve()
    {
        while (!stop_) {
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            ++accepted_;
            close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

} // namespace

TEST(WriterStreamTest, AServerThatHangsUpIsTriedAgainAboutOnceASecond)
{
    THangUpPeer peer;
    ASSERT_GT(peer.Port(), 0);
    FFWriter writer;
    ASSERT_EQ(writer.OpenOutput("rtmp://127.0.0.1:" + std::to_string(peer.Port()) + "/live/key", 1, ""), M_OK);
    TFrameMaker maker;
    // Frames keep coming as from the program thread; the writer drops them while it reconnects.
    const auto start = Clock::now();
    for (int64_t i = 0; Clock::now() - start < 5s; ++i) {
        writer.PushFrame(maker.Make(i), 0, "");
        std::this_thread::sleep_for(33ms);
    }
    const int attempts = peer.Accepted();
    writer.CloseOutput(1);
    // Five seconds at one attempt a second, the first at once: five or six, with
    // room for a slow machine, and far from an attempt every few seconds.
    EXPECT_GE(attempts, 4) << "reconnects too slowly";
    EXPECT_LE(attempts, 8) << "reconnects faster than once a second";
}
