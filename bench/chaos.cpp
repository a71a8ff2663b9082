// Does the shipped publisher come back from every outage, and lose no more
// than a second to a kill, over hours? Three series against real peers:
//
//   chaos [--outages N] [--hours H] [--shortest S] [--longest S] [--seed N] [--format 360|720]
//       airlume streams the test picture to a local nginx; the server is
//       killed and started again on the same port, each outage from
//       --shortest (1) to --longest (600) seconds: nine in ten log-uniform up to a tenth of it,
//       one in ten log-uniform above (so two hours hold about 170), with 2 to
//       6 s of service between them. A puller on loopback times the first picture after each return;
//       the health file must not say "running" while the server is gone, and
//       must say it again once pictures flow; the log names each loss and
//       return. A publisher that ends through its recovery ladder during a long
//       outage is started again, as its controller would.
//       Target: every outage recovered, p95 of the return <= 1.5 s.
//
//   chaos --kills N [--seed N]
//       airlume records MP4 files; N SIGKILLs at random moments 2 to 12 s into
//       a recording. The loss of each: the frames the writer had taken (the
//       health file written just before, plus the time since) against the
//       pictures in the file. Target: worst loss <= 1.0 s, every file playable,
//       no empty or fragment-less file, nothing hidden left.
//
//   chaos --soak [--hours H | --reconnects N] [--seed N] [--heap] [--warmup MINUTES] [--env NAME=value]...
//         [--sync-log FILE]
//       an outage of about a second every 3 to 6 s and a new-file cut every
//       minute; resident memory, threads and descriptors sampled every 10 s and
//       fitted against time and reconnects after the warm-up (--warmup, else
//       10 min, or a tenth of a shorter run); sound against picture at the ingest per
//       connection, and in an MP4 recording of the same picture cut with it.
//       Targets: memory growth < 1 KB per reconnect and < 1 MB per hour,
//       threads and descriptors flat, sound against picture at the start and
//       at the end of every connection and every file within one audio frame
//       (21.3 ms) of the first's. --heap adds the allocator's account of the
//       publisher (bytes in use, free bytes it keeps), to tell a leak from
//       fragmentation. --env sets the streaming publisher's environment.
//       --sync-log writes sound against picture for every run of the stream
//       and the moments of the cuts.
//
// Exits 0 when every target holds, 1 when one does not, 2 when no verdict.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "diagnostics/HealthFile.h"
#include "support/HealthReader.h"
#include "support/Nginx.h"
#include "support/Probe.h"
#include "support/Publisher.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kStreamInstance = 5;
constexpr int kRecordInstance = 0;
constexpr double kReturnTargetSeconds = 1.5;
constexpr double kKillLossTargetSeconds = 1.0;
constexpr double kAvOffsetTargetMs = 1024 * 1000.0 / 48000;  // one AAC frame at 48 kHz
// FLV gives time stamps in whole milliseconds: two of them, each rounded, may
// differ by up to a millisecond more than the times they stand for.
constexpr double kFlvRoundingMs = 1;
constexpr double kBytesPerReconnectTarget = 1024;
constexpr double kBytesPerHourTarget = 1024 * 1024;
constexpr auto kGiveUpOnReturn = 60s;

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return argv[i + 1];
    return fallback;
}

bool Flag(int argc, char** argv, const std::string& name)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] == name)
            return true;
    return false;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void Sleep(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

struct TSpread {
    double min = 0, median = 0, p95 = 0, max = 0;
};

TSpread SpreadOf(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(q * v.size())) - 1)]; };
    return {v.front(), v[v.size() / 2], at(0.95), v.back()};
}

// How many times the log names the event: its lines, and the times a line
// says it was held back ("(repeated 4 times)": the log writes each message at
// most once a minute).
size_t CountNamed(const std::string& log, const std::string& what)
{
    size_t n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(what) == std::string::npos)
            continue;
        n += 1;
        const size_t repeated = line.rfind("(repeated ");
        if (repeated != std::string::npos)
            n += std::strtoul(line.c_str() + repeated + 10, nullptr, 10);
    }
    return n;
}

// Sound against picture in one run of a stream, as a player gets it: the
// first sound's time against the first picture's (how the publisher paired
// them when it connected), and the median, over the run, of the end of the
// sound received against the end of the picture just received (where the two
// time lines stand against each other as they arrive; a time line that lost
// or gained time since the start moves it), taken once against the picture's
// decoding time and once against its showing time. The muxer interleaves by
// decoding time and a picture is shown later than it is decoded, so those
// medians sit below zero; they are compared between runs, not with zero.
class TSessionSync {
public:
    void Audio(double pts, double end)
    {
        NoteBegin();
        if (soundStart_ <= kNone)
            soundStart_ = pts;
        audioEnd_ = std::max(audioEnd_, end);
    }
    // `dts` orders the pictures; the first picture (a keyframe) is shown at `pts`.
    void Video(double pts, double dts, double end, double frameMs)
    {
        NoteBegin();
        if (pictures_++ == 0) {
            firstPicture_ = pts;
            firstDts_ = dts;
            frameMs_ = frameMs;
        }
        if (audioEnd_ > kNone) {
            ends_.push_back(audioEnd_ - end);
            decodeEnds_.push_back(audioEnd_ - (dts + frameMs_));
        }
        leads_.push_back(pts - dts);
        lastDts_ = dts;
    }
    size_t Pictures() const { return pictures_; }
    bool HasBoth() const { return soundStart_ > kNone && !ends_.empty(); }
    // The stream began here: its first picture is the publisher's first.
    bool FromTheStart() const { return pictures_ > 0 && firstDts_ <= frameMs_; }
    double Start() const { return soundStart_ - firstPicture_; }
    double End() const { return SpreadOf(ends_).median; }
    // The same against the pictures' decoding times, which the muxer orders
    // the two streams by, and how far each picture is shown after it is decoded.
    double EndByDecoding() const { return SpreadOf(decodeEnds_).median; }
    double LeadMedian() const { return SpreadOf(leads_).median; }
    // A publisher that connects again under the same player starts its time
    // lines again: either stream's time stamps run back. A new-file cut may
    // come a moment after a connection began, so any step back counts but
    // the millisecond or two that rounding can take from one sound's end to
    // the next.
    bool AudioRunsBack(double end) const { return audioEnd_ > kNone && end < audioEnd_ - kStepBackMs; }
    bool VideoRunsBack(double dts) const { return pictures_ > 0 && dts < lastDts_ - kStepBackMs; }
    Clock::time_point Began() const { return began_; }

private:
    // The run's first packet, of either stream.
    void NoteBegin()
    {
        if (pictures_ == 0 && soundStart_ <= kNone)
            began_ = Clock::now();
    }

    static constexpr double kNone = -1e12;
    static constexpr double kStepBackMs = 100;
    Clock::time_point began_;
    size_t pictures_ = 0;
    double audioEnd_ = kNone, soundStart_ = kNone;
    double firstPicture_ = 0, firstDts_ = 0, lastDts_ = 0, frameMs_ = 0;
    std::vector<double> ends_, decodeEnds_, leads_;
};

struct TSyncSample {
    double start = 0, end = 0;  // sound minus picture, ms
    // At the ingest only: the run's pictures, the end against the decoding
    // times and the median time a picture is shown after it is decoded.
    size_t pictures = 0;
    double endByDecoding = 0, lead = 0;
    Clock::time_point began;
    bool measured = false;  // long enough, with both streams, seen from its start
};

// A player on loopback that keeps pulling the stream: it opens it again at
// once whenever it breaks, and notes when each picture arrives and where the
// sound stands against the picture in each run of the stream.
class TPuller {
public:
    explicit TPuller(std::string url) : url_(std::move(url)), thread_([this] { Run(); }) {}
    ~TPuller()
    {
        stop_ = true;
        thread_.join();
    }

    // When the first picture at or after `since` arrived; none yet: nullopt.
    std::optional<Clock::time_point> FirstPictureSince(Clock::time_point since) const
    {
        std::lock_guard lock(mutex_);
        auto it = std::lower_bound(pictures_.begin(), pictures_.end(), since);
        if (it == pictures_.end())
            return std::nullopt;
        return *it;
    }

    // Per run of at least 100 pictures that the player saw from its start.
    std::vector<TSyncSample> Sync() const
    {
        std::lock_guard lock(mutex_);
        return sync_;
    }
    // Every run, also those too short to measure.
    std::vector<TSyncSample> EveryRun() const
    {
        std::lock_guard lock(mutex_);
        return every_;
    }
    // Runs the player joined after their start, so their pairing is unseen.
    int JoinedLate() const
    {
        std::lock_guard lock(mutex_);
        return joinedLate_;
    }

private:
    static int Interrupted(void* opaque)
    {
        auto* self = static_cast<TPuller*>(opaque);
        return self->stop_ || Clock::now() > self->deadline_.load();
    }

    void Run()
    {
        while (!stop_) {
            Session();
            std::this_thread::sleep_for(50ms);
        }
    }

    void Keep(const TSessionSync& run)
    {
        if (run.Pictures() == 0 && !run.HasBoth())
            return;
        TSyncSample sample;
        sample.pictures = run.Pictures();
        sample.began = run.Began();
        if (run.HasBoth()) {
            sample.start = run.Start();
            sample.end = run.End();
            sample.endByDecoding = run.EndByDecoding();
            sample.lead = run.LeadMedian();
        }
        const bool longEnough = run.Pictures() >= 100 && run.HasBoth();
        sample.measured = longEnough && run.FromTheStart();
        std::lock_guard lock(mutex_);
        every_.push_back(sample);
        if (sample.measured)
            sync_.push_back(sample);
        else if (longEnough)
            ++joinedLate_;
    }

    void Session()
    {
        AVFormatContext* context = avformat_alloc_context();
        if (!context)
            return;
        context->interrupt_callback = AVIOInterruptCB{&TPuller::Interrupted, this};
        deadline_ = Clock::now() + 3s;
        if (avformat_open_input(&context, url_.c_str(), av_find_input_format("flv"), nullptr) < 0)
            return;  // freed by avformat_open_input
        AVPacket* packet = av_packet_alloc();
        TSessionSync run;
        while (packet && !stop_) {
            deadline_ = Clock::now() + 3s;
            if (av_read_frame(context, packet) < 0)
                break;
            const AVStream* stream = context->streams[packet->stream_index];
            const double ms = av_q2d(stream->time_base) * 1000;
            const AVCodecParameters* codec = stream->codecpar;
            const double end = double(packet->pts + packet->duration) * ms;
            if (codec->codec_type == AVMEDIA_TYPE_AUDIO) {
                if (run.AudioRunsBack(end)) {
                    Keep(run);
                    run = TSessionSync();
                }
                run.Audio(double(packet->pts) * ms, end);
            } else if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
                {
                    std::lock_guard lock(mutex_);
                    pictures_.push_back(Clock::now());
                }
                const double dts = double(packet->dts) * ms;
                if (run.VideoRunsBack(dts)) {
                    Keep(run);
                    run = TSessionSync();
                }
                const double rate = av_q2d(stream->avg_frame_rate);
                run.Video(double(packet->pts) * ms, dts, end, rate > 0 ? 1000 / rate : 1000.0 / 30);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&context);
        Keep(run);
    }

    const std::string url_;
    std::atomic<bool> stop_{false};
    std::atomic<Clock::time_point> deadline_{Clock::now()};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> pictures_;  // arrival times, in order
    std::vector<TSyncSample> sync_, every_;
    int joinedLate_ = 0;
    std::thread thread_;
};

// The streaming publisher, started again (as a controller would) when it
// ends by itself.
class TStreamer {
public:
    TStreamer(const TNginxRtmp& server, const std::string& format) : server_(server), format_(format) {}

    bool Start()
    {
        publisher_ = std::make_unique<TPublisher>(run_.Path());
        for (const std::string& entry : env_)
            publisher_->SetEnv(entry);
        const std::string config = "format='flv' video::codec='libx264' video::bitrate='1M' audio::codec='aac' "
                                   "audio::bitrate='128k'";
        ++starts_;
        return publisher_->Start({std::to_string(kStreamInstance), server_.Url("chaos"), config, "test pattern",
                                  "OTHER", format_, "30p"});
    }

    // Starts the publisher again if it has ended; says so.
    void KeepRunning()
    {
        if (publisher_->Running())
            return;
        const int code = publisher_->WaitExit(0ms);
        log_ += publisher_->Log(kStreamInstance);
        std::printf("    publisher ended with %d; started again\n", code);
        Start();
    }

    bool Health(THealth& health) const { return ReadHealth(*publisher_, kStreamInstance, health); }
    std::string Log() const { return log_ + publisher_->Log(kStreamInstance); }
    TPublisher& Publisher() { return *publisher_; }
    const std::string& RuntimeFolder() const { return run_.Path(); }
    int Starts() const { return starts_; }
    // An environment entry ("NAME=value") for every start from the next on.
    void SetEnv(const std::string& entry) { env_.push_back(entry); }

private:
    const TNginxRtmp& server_;
    const std::string format_;
    TTempDir run_{"airlume-chaos-run"};
    std::unique_ptr<TPublisher> publisher_;
    std::string log_;  // the logs of earlier runs
    int starts_ = 0;
    std::vector<std::string> env_;
};

bool WaitState(const TStreamer& streamer, const char* state, std::chrono::milliseconds timeout);

// A local nginx, the publisher streaming to it and a puller of the stream.
struct TStreamRig {
    explicit TStreamRig(const std::string& format) : streamer(server, format) {}

    // False, with the reason on standard error, when the stream did not get going.
    bool Start()
    {
        if (!server.Start()) {
            std::fprintf(stderr, "nginx did not start: %s\n", server.LastError().c_str());
            return false;
        }
        puller.emplace(server.Url("chaos"));
        if (!streamer.Start() || !WaitState(streamer, kHealthRunning, 30s)) {
            std::fprintf(stderr, "airlume did not get going:\n%s\n", streamer.Log().c_str());
            return false;
        }
        return true;
    }

    TNginxRtmp server;
    TStreamer streamer;
    std::optional<TPuller> puller;
};

// Waits until the health file says `state`; false after `timeout`.
bool WaitState(const TStreamer& streamer, const char* state, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (THealth h; Clock::now() < deadline; Sleep(0.1))
        if (streamer.Health(h) && h.state == state)
            return true;
    return false;
}

struct TOutage {
    double length = 0;            // seconds the server was gone
    double back = -1;             // seconds from its return to the first picture; -1: never
    bool saidRunningWhileGone = false;
    bool saidRunningAfter = false;
};

// One outage: the server killed, gone for `length` seconds, started again;
// the health file read while it is gone.
TOutage RunOutage(TNginxRtmp& server, TStreamer& streamer, const TPuller& puller, double length)
{
    TOutage o;
    o.length = length;
    server.Stop();
    const auto gone = Clock::now();
    // The writer notices a dead server within a couple of seconds; from then
    // on "running" would be a lie.
    while (Seconds(Clock::now() - gone) < length) {
        THealth h;
        if (Seconds(Clock::now() - gone) > 3 && streamer.Health(h) && h.state == kHealthRunning)
            o.saidRunningWhileGone = true;
        streamer.KeepRunning();
        Sleep(std::min(0.25, length / 4));
    }
    if (!server.Start()) {
        std::fprintf(stderr, "nginx did not come back: %s\n", server.LastError().c_str());
        return o;
    }
    const auto returned = Clock::now();
    while (Clock::now() - returned < kGiveUpOnReturn) {
        if (auto first = puller.FirstPictureSince(returned)) {
            o.back = Seconds(*first - returned);
            break;
        }
        streamer.KeepRunning();
        Sleep(0.02);
    }
    o.saidRunningAfter = o.back >= 0 && WaitState(streamer, kHealthRunning, 5s);
    return o;
}

double LogUniform(std::mt19937& random, double low, double high)
{
    return std::exp(std::uniform_real_distribution<double>(std::log(low), std::log(high))(random));
}

// Mostly short outages, now and then a long one, from `shortest` to `longest`.
double OutageLength(std::mt19937& random, double shortest, double longest)
{
    const double cut = std::max(shortest, longest / 10);
    if (std::uniform_real_distribution<double>(0, 1)(random) < 0.1)
        return LogUniform(random, cut, longest);
    return LogUniform(random, shortest, cut);
}

const char* BucketOf(double length)
{
    if (length < 3)
        return "1-3 s";
    if (length < 10)
        return "3-10 s";
    if (length < 30)
        return "10-30 s";
    if (length < 100)
        return "30-100 s";
    return "100-600 s";
}

void PrintSpreadRow(const std::string& name, size_t count, const TSpread& s)
{
    std::printf("  %-10s %6zu %8.2f %8.2f %8.2f %8.2f\n", name.c_str(), count, s.min, s.median, s.p95, s.max);
}

// Prints the returns per outage length; true when all came back within the target.
bool ReportOutages(const std::vector<TOutage>& outages, const TStreamer& streamer)
{
    std::map<std::string, std::vector<double>> byLength;
    std::vector<double> all;
    int lost = 0, lies = 0;
    for (const TOutage& o : outages) {
        if (o.back < 0) {
            ++lost;
            continue;
        }
        byLength[BucketOf(o.length)].push_back(o.back);
        all.push_back(o.back);
        lies += o.saidRunningWhileGone || !o.saidRunningAfter;
    }
    std::printf("\nreturn of the pictures after the server's return, seconds\n");
    std::printf("  %-10s %6s %8s %8s %8s %8s\n", "outage", "count", "min", "median", "p95", "max");
    for (const auto& [name, values] : byLength)
        PrintSpreadRow(name, values.size(), SpreadOf(values));
    const TSpread whole = SpreadOf(all);
    PrintSpreadRow("all", all.size(), whole);
    const std::string log = streamer.Log();
    std::printf("not recovered: %d; health file wrong during or after: %d; publisher starts: %d\n", lost, lies,
                streamer.Starts());
    std::printf("log: %zu losses (\"reconnecting every second\"), %zu returns (\"is back after\") named; "
                "those of the last minute may still be held back\n",
                CountNamed(log, "reconnecting every second"), CountNamed(log, "is back after"));
    if (const char* keep = std::getenv("CHAOS_LOG"))
        std::ofstream(keep, std::ios::binary) << log;
    const bool ok = lost == 0 && lies == 0 && !all.empty() && whole.p95 <= kReturnTargetSeconds;
    std::printf("verdict: %s (target: all recovered, p95 <= %.1f s, the health file true)\n",
                ok ? "PASS" : "FAIL", kReturnTargetSeconds);
    return ok;
}

int OutageSeries(int argc, char** argv)
{
    const int count = std::atoi(Arg(argc, argv, "--outages", "0").c_str());
    const double hours = std::strtod(Arg(argc, argv, "--hours", "0").c_str(), nullptr);
    const double longest = std::strtod(Arg(argc, argv, "--longest", "600").c_str(), nullptr);
    const double shortest = std::strtod(Arg(argc, argv, "--shortest", "1").c_str(), nullptr);
    const unsigned seed = static_cast<unsigned>(std::strtoul(Arg(argc, argv, "--seed", "1").c_str(), nullptr, 10));
    const std::string format = Arg(argc, argv, "--format", "360");
    if ((count <= 0 && hours <= 0) || shortest < 0.5 || longest < shortest) {
        std::fprintf(stderr, "usage: chaos [--outages N] [--hours H] [--shortest S >= 0.5] [--longest S >= shortest] "
                             "[--seed N] [--format 360|720]\n");
        return 2;
    }
    std::printf("chaos: outages of %.1f to %.0f s (one in ten above a tenth of the longest; seed %u), %s\n", shortest,
                longest, seed,
                (std::to_string(std::max(count, 0)) + " of them at least, over " + std::to_string(hours) + " h at least").c_str());
    TStreamRig rig(format);
    if (!rig.Start())
        return 2;
    TNginxRtmp& server = rig.server;
    TStreamer& streamer = rig.streamer;
    const TPuller& puller = *rig.puller;
    std::mt19937 random(seed);
    std::vector<TOutage> outages;
    const auto start = Clock::now();
    // Both given: until both are reached.
    auto more = [&] {
        return static_cast<int>(outages.size()) < count || Seconds(Clock::now() - start) < hours * 3600;
    };
    while (more()) {
        Sleep(std::uniform_real_distribution<double>(2, 6)(random));
        streamer.KeepRunning();
        const double length = OutageLength(random, shortest, longest);
        outages.push_back(RunOutage(server, streamer, puller, length));
        const TOutage& o = outages.back();
        std::printf("  %4zu  gone %6.1f s  back after %6.2f s%s%s\n", outages.size(), o.length, o.back,
                    o.saidRunningWhileGone ? "  health said running while gone" : "",
                    o.back >= 0 && !o.saidRunningAfter ? "  health not running after" : "");
        std::fflush(stdout);
    }
    return ReportOutages(outages, streamer) ? 0 : 1;
}

int KillSeries(int argc, char** argv)
{
    const int kills = std::atoi(Arg(argc, argv, "--kills", "0").c_str());
    const unsigned seed = static_cast<unsigned>(std::strtoul(Arg(argc, argv, "--seed", "1").c_str(), nullptr, 10));
    constexpr double kFramesPerSecond = 30;
    std::printf("chaos: %d SIGKILLs of a 720p30 MP4 recording, 2 to 12 s in (seed %u)\n", kills, seed);
    std::mt19937 random(seed);
    std::vector<double> losses;
    int unplayable = 0, junk = 0;
    for (int i = 1; i <= kills; ++i) {
        TTempDir out("airlume-chaos-rec");
        TPublisher publisher;
        if (!publisher.Start({std::to_string(kRecordInstance), out.Path(),
                              "format='mp4' video::codec='libx264' audio::codec='aac'", "test pattern", "OTHER",
                              "720", "30p"})) {
            std::fprintf(stderr, "airlume did not start\n");
            return 2;
        }
        Sleep(std::uniform_real_distribution<double>(2, 12)(random));
        const std::string healthPath = publisher.ConfigFolder() + HealthFileName(kRecordInstance);
        THealth health;
        std::error_code ec;
        const auto healthTime = std::filesystem::last_write_time(healthPath, ec);
        const bool haveHealth = !ec && ReadHealth(publisher, kRecordInstance, health);
        publisher.Signal(SIGKILL);
        const auto killed = std::filesystem::file_time_type::clock::now();
        publisher.WaitExit(10s);
        const std::vector<std::string> files = FilesBelow(out.Path());
        bool fileJunk = files.size() > 1;
        int pictures = 0;
        bool playable = true;
        for (const std::string& file : files) {
            const int n = CountVideoPackets(file);
            fileJunk = fileJunk || n <= 0 || file.find("/.") != std::string::npos ||
                       std::filesystem::file_size(file, ec) == 0;
            playable = playable && n > 0 && DecodeMedia(file, false).Succeeded();
            pictures += std::max(n, 0);
        }
        junk += fileJunk;
        unplayable += !playable;
        if (!haveHealth) {
            std::printf("  %4d  no health file yet; %zu file(s)\n", i, files.size());
            continue;
        }
        const double age = std::chrono::duration<double>(killed - healthTime).count();
        const double taken = health.framesIn + age * kFramesPerSecond;
        losses.push_back((taken - pictures) / kFramesPerSecond);
        std::printf("  %4d  taken %6.0f  in the file %5d  lost %5.2f s%s%s\n", i, taken, pictures, losses.back(),
                    playable ? "" : "  NOT PLAYABLE", fileJunk ? "  JUNK" : "");
        std::fflush(stdout);
    }
    const TSpread s = SpreadOf(losses);
    std::printf("\nloss per kill, seconds: min %.2f  median %.2f  p95 %.2f  max %.2f over %zu kills\n", s.min, s.median,
                s.p95, s.max, losses.size());
    std::printf("unplayable: %d; junk (empty, hidden, several or fragment-less files): %d\n", unplayable, junk);
    const bool ok = !losses.empty() && s.max <= kKillLossTargetSeconds && unplayable == 0 && junk == 0;
    std::printf("verdict: %s (target: worst loss <= %.1f s, every file playable, no junk)\n", ok ? "PASS" : "FAIL",
                kKillLossTargetSeconds);
    return ok ? 0 : 1;
}

struct TUsage {
    double hours = 0;
    int64_t reconnects = 0;
    double residentBytes = 0;
    int threads = 0;
    int descriptors = 0;
    // The allocator's account, from the heap probe when it runs: live data,
    // and free space kept inside its arenas.
    double heapInUse = 0;
    double heapFree = 0;
};

// The last line the heap probe wrote; false when it has written none.
bool ReadHeapProbe(const std::string& path, TUsage& u)
{
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        last = line;
    double inUse = 0, free = 0;
    if (std::sscanf(last.c_str(), "%lf %lf", &inUse, &free) != 2)
        return false;
    u.heapInUse = inUse;
    u.heapFree = free;
    return true;
}

std::optional<TUsage> UsageOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    TUsage u;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            u.residentBytes = std::strtod(line.c_str() + 6, nullptr) * 1024;
        else if (line.rfind("Threads:", 0) == 0)
            u.threads = std::atoi(line.c_str() + 8);
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++u.descriptors;
    if (u.residentBytes <= 0)
        return std::nullopt;
    return u;
}

// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y)
{
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// Prints the fits; true when memory, threads and descriptors hold their targets.
bool ReportUsage(const std::vector<TUsage>& samples, double warmupHours)
{
    std::vector<double> hours, reconnects, resident, inUse, freeKept;
    int threadsLow = 1 << 30, threadsHigh = 0, fdsLow = 1 << 30, fdsHigh = 0;
    for (const TUsage& u : samples) {
        if (u.hours < warmupHours)
            continue;
        hours.push_back(u.hours);
        reconnects.push_back(static_cast<double>(u.reconnects));
        resident.push_back(u.residentBytes);
        inUse.push_back(u.heapInUse);
        freeKept.push_back(u.heapFree);
        threadsLow = std::min(threadsLow, u.threads);
        threadsHigh = std::max(threadsHigh, u.threads);
        fdsLow = std::min(fdsLow, u.descriptors);
        fdsHigh = std::max(fdsHigh, u.descriptors);
    }
    if (hours.size() < 3) {
        std::printf("too few samples after the warm-up for a fit\n");
        return false;
    }
    const double perHour = Slope(hours, resident);
    const double perReconnect = Slope(reconnects, resident);
    std::printf("\nafter the warm-up (%zu samples, %.0f reconnects): resident %.1f -> %.1f MiB\n", hours.size(),
                reconnects.back() - reconnects.front(), resident.front() / 1048576, resident.back() / 1048576);
    std::printf("  growth per hour      %+10.0f bytes (target < %.0f)\n", perHour, kBytesPerHourTarget);
    std::printf("  growth per reconnect %+10.0f bytes (target < %.0f)\n", perReconnect, kBytesPerReconnectTarget);
    std::printf("  threads %d..%d, descriptors %d..%d (target: flat)\n", threadsLow, threadsHigh, fdsLow, fdsHigh);
    // The probe writes its first account ten seconds in: fit only a full series.
    if (std::all_of(inUse.begin(), inUse.end(), [](double bytes) { return bytes > 0; })) {
        std::printf("  allocator, in use:        %.1f -> %.1f MiB, %+.0f bytes per hour, %+.0f per reconnect\n",
                    inUse.front() / 1048576, inUse.back() / 1048576, Slope(hours, inUse), Slope(reconnects, inUse));
        std::printf("  allocator, free but kept: %.1f -> %.1f MiB, %+.0f bytes per hour, %+.0f per reconnect\n",
                    freeKept.front() / 1048576, freeKept.back() / 1048576, Slope(hours, freeKept),
                    Slope(reconnects, freeKept));
    }
    // A thread or descriptor of a reconnection under way may show in a sample.
    return perHour < kBytesPerHourTarget && perReconnect < kBytesPerReconnectTarget &&
           threadsHigh - threadsLow <= 2 && fdsHigh - fdsLow <= 4;
}

// Sound against picture in one recording: its first sound against its first
// picture, and the end of its sound against the end of its pictures.
std::optional<TSyncSample> RecordingSync(const std::string& file)
{
    const TProbeResult probe = ProbeMedia(file);
    const TProbeStream* audio = probe.Find("audio");
    const TProbeStream* video = probe.Find("video");
    if (!audio || !video || audio->sampleRate <= 0 || video->nominalRate <= 0)
        return std::nullopt;
    const std::vector<double> a = PacketTimes(file, "a:0");
    const std::vector<double> v = VideoPacketTimes(file);
    if (a.empty() || v.empty())
        return std::nullopt;
    const double audioFrame = 1024.0 / audio->sampleRate, videoFrame = 1 / video->nominalRate;
    // The AAC encoder's priming packet sits apart at the head of an MP4's
    // sound (its edit list hides it): the sound heard starts after it.
    const double firstSound = a.size() > 1 && a[1] - a[0] > 1.5 * audioFrame ? a[1] : a[0];
    TSyncSample sample;
    sample.start = (firstSound - v.front()) * 1000;
    sample.end = (a.back() + audioFrame - v.back() - videoFrame) * 1000;
    return sample;
}

// Prints sound against picture at the start and end of each run; true when
// every one is within one audio frame of the first run's (give or take what
// the time stamps' rounding adds). At the ingest the end is taken against the
// times the pictures are shown and against their decoding times, the order the
// muxer sends the two streams in, and both must hold; the second does not move
// with the encoder's reordering, whose delay is printed beside them.
bool ReportSync(const char* where, const std::vector<TSyncSample>& runs, double roundingMs, bool ingest)
{
    if (runs.empty()) {
        std::printf("%s: none long enough to measure sound against picture\n", where);
        return false;
    }
    std::vector<double> starts, ends, decoded, leads;
    for (const TSyncSample& r : runs) {
        starts.push_back(r.start);
        ends.push_back(r.end);
        decoded.push_back(r.endByDecoding);
        leads.push_back(r.lead);
    }
    auto farthest = [](const std::vector<double>& values) {
        double worst = 0;
        for (double v : values)
            worst = std::max(worst, std::fabs(v - values.front()));
        return worst;
    };
    auto line = [&](const char* what, const std::vector<double>& values) {
        const TSpread s = SpreadOf(values);
        std::printf("  %-29s min %6.1f  median %6.1f  max %6.1f  farthest from the first %5.1f\n", what, s.min,
                    s.median, s.max, farthest(values));
    };
    std::printf("sound minus picture, ms, %s (%zu):\n", where, runs.size());
    line("at the start:", starts);
    if (ingest) {
        line("at the end, by showing time:", ends);
        line("at the end, by decoding time:", decoded);
        const TSpread l = SpreadOf(leads);
        std::printf("  pictures shown after their decoding, median per run: %.1f to %.1f ms\n", l.min, l.max);
    } else {
        line("at the end:", ends);
    }
    const double target = kAvOffsetTargetMs + roundingMs;
    std::printf("  target: within one audio frame (%.1f ms, +%.0f ms of rounding) of the first\n", kAvOffsetTargetMs,
                roundingMs);
    return farthest(starts) <= target && farthest(ends) <= target && (!ingest || farthest(decoded) <= target);
}

// One line per run of the stream (a connection, or the part of one before or
// after a new publisher took over), for a look at the ones that stand out, and the
// moments of the new-file cuts; times in seconds since the soak began.
void WriteSyncLog(const std::string& path, const std::vector<TSyncSample>& runs, Clock::time_point start,
                  const std::vector<Clock::time_point>& cuts)
{
    if (path.empty())
        return;
    FILE* out = std::fopen(path.c_str(), "w");
    if (!out) {
        std::printf("cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    std::fprintf(out,
                 "# run began_s pictures measured start_ms end_ms end_by_decoding_ms shown_after_decoding_ms\n");
    for (size_t i = 0; i < runs.size(); ++i)
        std::fprintf(out, "%zu %.1f %zu %d %.1f %.1f %.1f %.1f\n", i, Seconds(runs[i].began - start),
                     runs[i].pictures, runs[i].measured ? 1 : 0, runs[i].start, runs[i].end, runs[i].endByDecoding,
                     runs[i].lead);
    for (const Clock::time_point& cut : cuts)
        std::fprintf(out, "# new-file cut at %.1f s\n", Seconds(cut - start));
    std::fclose(out);
}

// Every recording of the folder: playable, and its sound against its picture.
bool ReportRecordings(const std::string& folder)
{
    std::vector<TSyncSample> runs;
    int unplayable = 0, unmeasured = 0;
    for (const std::string& file : FilesBelow(folder)) {
        if (!DecodeMedia(file, false).Succeeded())
            ++unplayable;
        if (auto sync = RecordingSync(file))
            runs.push_back(*sync);
        else
            ++unmeasured;
    }
    std::printf("\nrecordings: %zu measured, %d without both sound and picture, %d unplayable\n", runs.size(),
                unmeasured, unplayable);
    return ReportSync("in the recordings", runs, 0, false) && unplayable == 0 && unmeasured == 0;
}

int Soak(int argc, char** argv)
{
    const double hours = std::strtod(Arg(argc, argv, "--hours", "0").c_str(), nullptr);
    const int wanted = std::atoi(Arg(argc, argv, "--reconnects", "0").c_str());
    const unsigned seed = static_cast<unsigned>(std::strtoul(Arg(argc, argv, "--seed", "1").c_str(), nullptr, 10));
    if (hours <= 0 && wanted <= 0) {
        std::fprintf(stderr, "usage: chaos --soak [--hours H | --reconnects N] [--seed N] [--heap] [--env NAME=value]... [--sync-log FILE]\n");
        return 2;
    }
    std::printf("chaos soak: an outage of about a second every 3 to 6 s, a new file every minute (seed %u)\n", seed);
    TStreamRig rig(Arg(argc, argv, "--format", "360"));
    // With --heap the streaming publisher carries the heap probe (one thread
    // more, asleep but for a moment every ten seconds).
    TTempDir probeFolder("airlume-chaos-heap");
    const std::string probeFile = probeFolder.Path() + "/heap.txt";
    const bool heap = Flag(argc, argv, "--heap");
    if (heap) {
        rig.streamer.SetEnv(std::string("LD_PRELOAD=") + HEAP_PROBE_LIBRARY);
        rig.streamer.SetEnv("AIRLUME_HEAP_PROBE=" + probeFile);
    }
    // --env NAME=value, as often as wanted: for a profiler's preload, say.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--env")
            rig.streamer.SetEnv(argv[i + 1]);
    if (!rig.Start())
        return 2;
    TNginxRtmp& server = rig.server;
    TStreamer& streamer = rig.streamer;
    const TPuller& puller = *rig.puller;
    // Beside the stream, a recording of the same picture, cut with it.
    TTempDir recordings("airlume-chaos-soak-rec");
    TPublisher recorder;
    if (!recorder.Start({std::to_string(kRecordInstance), recordings.Path(),
                         "format='mp4' video::codec='libx264' audio::codec='aac'", "test pattern", "OTHER", "360",
                         "30p"})) {
        std::fprintf(stderr, "the recording publisher did not start\n");
        return 2;
    }
    std::mt19937 random(seed);
    std::vector<TOutage> outages;
    std::vector<TUsage> samples;
    std::vector<Clock::time_point> cuts;
    const auto start = Clock::now();
    auto elapsedHours = [&] { return Seconds(Clock::now() - start) / 3600; };
    auto nextSample = start, nextCut = start + 60s;
    THealth health;
    auto done = [&] {
        return wanted > 0 ? streamer.Health(health) && health.reconnects >= wanted : elapsedHours() >= hours;
    };
    while (!done()) {
        Sleep(std::uniform_real_distribution<double>(3, 6)(random));
        streamer.KeepRunning();
        outages.push_back(RunOutage(server, streamer, puller, std::uniform_real_distribution<double>(0.8, 1.2)(random)));
        if (Clock::now() >= nextCut) {
            nextCut += 60s;
            cuts.push_back(Clock::now());
            RunAirlumeCtl(streamer.RuntimeFolder(), {"new-file", std::to_string(kStreamInstance)});
            RunAirlumeCtl(recorder.RuntimeFolder(), {"new-file", std::to_string(kRecordInstance)});
        }
        if (Clock::now() >= nextSample) {
            nextSample += 10s;
            if (auto u = UsageOf(streamer.Publisher().Pid()); u && streamer.Health(health)) {
                u->hours = elapsedHours();
                u->reconnects = health.reconnects;
                if (heap)
                    ReadHeapProbe(probeFile, *u);
                samples.push_back(*u);
                std::printf("  %6.2f h  %6lld reconnects  %7.1f MiB  %3d threads  %3d descriptors", u->hours,
                            static_cast<long long>(u->reconnects), u->residentBytes / 1048576, u->threads,
                            u->descriptors);
                if (heap)
                    std::printf("  heap in use %6.1f MiB, free kept %6.1f MiB", u->heapInUse / 1048576,
                                u->heapFree / 1048576);
                std::printf("\n");
                std::fflush(stdout);
            }
        }
    }
    const std::string warmupMinutes = Arg(argc, argv, "--warmup", "");
    const double warmup = warmupMinutes.empty() ? std::min(10.0 / 60, elapsedHours() / 10)
                                                : std::strtod(warmupMinutes.c_str(), nullptr) / 60;
    const bool returns = ReportOutages(outages, streamer);
    const bool usage = streamer.Starts() == 1 && ReportUsage(samples, warmup);
    std::printf("\n");
    const bool ingest = ReportSync("at the ingest, per connection", puller.Sync(), kFlvRoundingMs, true);
    std::printf("  connections the player joined after their start (not measured): %d\n", puller.JoinedLate());
    WriteSyncLog(Arg(argc, argv, "--sync-log", ""), puller.EveryRun(), start, cuts);
    recorder.Signal(SIGTERM);
    const bool ended = recorder.WaitExit(60s) == 0;
    if (!ended)
        std::printf("the recording publisher did not end cleanly\n");
    const bool recorded = ReportRecordings(recordings.Path()) && ended;
    const bool ok = returns && usage && ingest && recorded;
    std::printf("soak verdict: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    av_log_set_level(AV_LOG_QUIET);  // the puller's failed opens while the server is gone
    double load[3] = {};
    if (getloadavg(load, 3) > 0)
        std::printf("load average at the start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    if (Flag(argc, argv, "--soak"))
        return Soak(argc, argv);
    if (!Arg(argc, argv, "--kills", "").empty())
        return KillSeries(argc, argv);
    return OutageSeries(argc, argv);
}
