// How many publishers one machine carries: 1, 2, 3... airlume processes at
// once, each on its built-in test pattern, recording to files (or, with
// --nginx, streaming to a local nginx), for --seconds of media each. A count
// holds when every publisher kept real time with no dropped frame; the run
// stops at the first count that does not.
//
//   bench_capacity [--formats 360,720] [--seconds 20] [--from 1] [--max 12] [--nginx] [--testsrc2]
//
// The built-in pattern is cheap to encode; --testsrc2 gives every publisher
// the comparison benches' moving lavfi picture instead, closer to a camera.
//
// Each publisher is judged on its own health file (airlume<N>.status.json,
// rewritten every second): from its 4th second on air its writer must take
// frames at the frame rate (at least 97% of it: the samples are a second
// apart) with no overflow, break or restart, and what it recorded must hold
// every frame the writer took, without a hole or a repeated timestamp
// (counted with ffprobe). CPU is the process's own account over those
// seconds (a share of one core); memory its peak resident size. Exits 0 when
// every format was measured, 2 when no publisher ran at all.

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "bench/PublishComparison.h"
#include "diagnostics/HealthFile.h"

namespace {

using bench::Clock;

constexpr double kSteadyFrom = 4.0;      // seconds on air before the figures count
constexpr double kRateShare = 0.97;

struct TSize {
    std::string format;
    int width, height;
    std::string bitrate;
};

const std::map<std::string, TSize>& Sizes()
{
    static const std::map<std::string, TSize> sizes{{"360", {"360", 640, 360, "1M"}},
                                                    {"480", {"480", 854, 480, "1500k"}},
                                                    {"720", {"720", 1280, 720, "3M"}},
                                                    {"1080", {"1080", 1920, 1080, "6M"}}};
    return sizes;
}

// The comparison's writer settings (x264 veryfast, bounded rate, AAC 128k),
// into MP4 files unless the publishers stream.
std::string CapacityConfig(const bench::TPublishCase& c, bool stream)
{
    const std::string config = bench::WriterConfig(c);
    return stream ? config : "format='mp4'" + config.substr(std::strlen("format='flv'"));
}

// Instances above 90 record to files, 1 to 90 stream; 99 means "no parameters".
int InstanceFor(int index, bool stream)
{
    if (stream)
        return index + 1;
    return index < 8 ? 91 + index : 100 + index;
}

struct TSample {
    double onAir = 0;
    int64_t framesIn = 0;
    double cpu = 0;
};

struct TRun {
    TPublisher publisher;
    int instance = 0;
    std::string destination;
    bool started = false;
    int exitCode = -1;
    std::vector<TSample> samples;       // while running, from the 4th second on air
    THealth last;                       // the last "running" health
    std::set<std::string> states;
    int reads = 0;                      // health files that parsed
    bench::TRunFigures recorded;
    double peakMiB = 0;
    std::string fault;                  // empty: kept real time with no dropped frame

    double Rate() const
    {
        if (samples.size() < 2 || samples.back().onAir <= samples.front().onAir)
            return 0;
        return double(samples.back().framesIn - samples.front().framesIn) /
               (samples.back().onAir - samples.front().onAir);
    }
    double CoreShare() const
    {
        if (samples.size() < 2 || samples.back().onAir <= samples.front().onAir)
            return 0;
        return (samples.back().cpu - samples.front().cpu) / (samples.back().onAir - samples.front().onAir);
    }
};

void ReadHealth(TRun& run)
{
    THealth health;
    std::string error;
    if (!ParseHealthJson(run.publisher.ReadFile(HealthFileName(run.instance)), health, error))
        return;  // not written yet
    ++run.reads;
    run.states.insert(health.state);
    if (health.state != kHealthRunning)
        return;
    run.last = health;
    if (health.timeOnAir >= kSteadyFrom &&
        (run.samples.empty() || health.timeOnAir > run.samples.back().onAir))
        run.samples.push_back({health.timeOnAir, health.framesIn, health.cpuSeconds});
}

void Judge(TRun& run, int fps)
{
    auto fault = [&](const std::string& why) {
        if (run.fault.empty())
            run.fault = why;
    };
    if (!run.started)
        return fault("did not start");
    if (run.exitCode != 0)
        return fault("ended with " + std::to_string(run.exitCode));
    if (run.samples.size() < 2) {
        std::string states;
        for (const std::string& state : run.states)
            states += " " + state;
        return fault("no steady health figures (" + std::to_string(run.reads) + " read, states:" + states +
                     ", last on air " + std::to_string(run.last.timeOnAir) + " s)");
    }
    if (run.Rate() < kRateShare * fps)
        fault("writer took " + std::to_string(run.Rate()) + " frames/s");
    if (run.last.overflows || run.last.breaks)
        fault(std::to_string(run.last.overflows) + " overflows, " + std::to_string(run.last.breaks) + " breaks");
    if (run.last.softRestarts || run.last.fullRestarts || run.last.reconnects)
        fault("writer restarted");
    for (const char* bad : {kHealthReconnecting, kHealthNoSignal, kHealthError})
        if (run.states.count(bad))
            fault(std::string("state ") + bad);
    if (!run.recorded.ok)
        fault("recording not read: " + run.recorded.error);
    else if (run.recorded.gaps || run.recorded.repeated)
        fault(std::to_string(run.recorded.gaps) + " holes, " + std::to_string(run.recorded.repeated) +
              " repeats in the recording");
    else if (run.recorded.frames < run.last.framesIn)
        fault("recording holds " + std::to_string(run.recorded.frames) + " of " +
              std::to_string(run.last.framesIn) + " frames");
}

std::string RecordingOf(const TRun& run, TNginxRtmp* server)
{
    if (server)
        return server->Recording("cap" + std::to_string(run.instance));
    const auto files = FilesBelow(run.destination);
    return files.empty() ? "" : files.back();
}

// What every count of a run shares.
struct TSetup {
    double seconds = 20;
    TNginxRtmp* server = nullptr;  // streaming to it; recording files when null
    bool busyPicture = false;      // lavfi testsrc2 instead of the built-in pattern
};

// Runs `count` publishers at once; true when every one held.
bool RunCount(const TSize& size, int count, const TSetup& setup, bool& anyRan)
{
    const double seconds = setup.seconds;
    TNginxRtmp* server = setup.server;
    bench::TPublishCase c = bench::PublishCase(size.format, size.width, size.height, 1, seconds);
    c.videoBitrate = size.bitrate;
    const bool stream = server != nullptr;
    std::vector<std::unique_ptr<TRun>> runs;
    // Whole seconds on the command line: every publisher gets the same end.
    const std::string end = EndTimeIn(int(seconds + 0.5) + 2);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto run = std::make_unique<TRun>();
        run->instance = InstanceFor(i, stream);
        run->destination = stream ? server->Url("cap" + std::to_string(run->instance))
                                  : run->publisher.ConfigFolder() + "recordings";
        if (!stream)
            std::filesystem::create_directories(run->destination);
        // The comparison's moving picture and tone, through the sinks file.
        if (setup.busyPicture)
            run->publisher.WriteSinks("[Sinks]\r\nbars=lavfi:" + bench::TestSource(c) + "[out0];" + bench::kTone +
                                      "[out1]\r\n");
        run->started = run->publisher.Start({std::to_string(run->instance), run->destination,
                                             CapacityConfig(c, stream), setup.busyPicture ? "bars" : "test pattern",
                                             "OTHER", size.format, "30p", "", "", end});
        runs.push_back(std::move(run));
    }
    const auto deadline = start + std::chrono::duration<double>(seconds + 60);
    for (bool anyRunning = true; anyRunning && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        anyRunning = false;
        for (auto& run : runs) {
            if (run->started && run->publisher.Running()) {
                anyRunning = true;
                ReadHealth(*run);
            }
        }
    }
    for (auto& run : runs) {
        if (!run->started)
            continue;
        run->exitCode = run->publisher.WaitExit(std::chrono::seconds(0));
        if (run->exitCode == -1)
            run->exitCode = run->publisher.Stop();
        run->peakMiB = bench::PeakMiB(run->publisher.Usage());
        const std::string file = RecordingOf(*run, server);
        if (file.empty())
            run->recorded.error = "no recording";
        else {
            run->recorded.ok = true;
            bench::CountRecording(file, c.fps, run->recorded);
        }
        Judge(*run, c.fps);
        anyRan = true;
    }

    bool held = true;
    for (const auto& run : runs) {
        held = held && run->fault.empty();
        std::printf("%-5s %5d %8d %9.2f %8.1f %9.1f %9.1f %7ld %7ld  %s\n", size.format.c_str(), count,
                    run->instance, run->Rate(), 100.0 * run->CoreShare(), run->peakMiB,
                    run->last.residentBytes / 1048576.0, run->recorded.frames, long(run->last.framesIn),
                    run->fault.empty() ? "ok" : run->fault.c_str());
    }
    double cores = 0, memory = 0;
    for (const auto& run : runs) {
        cores += run->CoreShare();
        memory += run->peakMiB;
    }
    std::printf("%-5s %5d    total: %.0f%% of a core (%.0f%% each), %.0f MiB peak resident (%.0f MiB each): %s\n",
                size.format.c_str(), count, 100 * cores, 100 * cores / count, memory, memory / count,
                held ? "HELD" : "FAILED");
    bench::PrintLoad("after it");
    std::fflush(stdout);
    return held;
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> formats = Split(bench::Arg(argc, argv, "--formats", "360,720"));
    const double seconds = std::max(8.0, std::strtod(bench::Arg(argc, argv, "--seconds", "20").c_str(), nullptr));
    const int first = std::max(1, std::atoi(bench::Arg(argc, argv, "--from", "1").c_str()));
    const int most = std::max(first, std::atoi(bench::Arg(argc, argv, "--max", "12").c_str()));
    bool stream = false, busy = false;
    for (int i = 1; i < argc; ++i) {
        stream = stream || std::string(argv[i]) == "--nginx";
        busy = busy || std::string(argv[i]) == "--testsrc2";
    }
    for (const std::string& format : formats) {
        if (!Sizes().count(format)) {
            std::fprintf(stderr, "bench_capacity: no size %s (360, 480, 720, 1080)\n", format.c_str());
            return 2;
        }
    }

    std::printf("capacity: %d, %d, %d... airlume publishers at once on %s, 30p, libx264 veryfast, AAC 128k, %g s "
                "each, %s; stops at the first count that fails\n",
                first, first + 1, first + 2, busy ? "lavfi testsrc2 and a tone" : "the built-in test pattern",
                seconds, stream ? "streaming FLV to a local nginx" : "recording MP4 files");
    std::printf("holds: every publisher's writer takes >= %.0f%% of 30 frames/s from its %gth second on air, with "
                "no overflow, break or restart, and its recording holds every frame taken without a hole\n",
                100 * kRateShare, kSteadyFrom);
    bench::PrintLoad("at the start");

    TNginxRtmp nginx;
    if (stream) {
        nginx.RecordStreams();
        if (!nginx.Start()) {
            std::fprintf(stderr, "nginx did not start: %s\n", nginx.LastError().c_str());
            return 2;
        }
    }
    bool anyRan = false;
    std::map<std::string, int> carried;
    for (const std::string& format : formats) {
        const TSize& size = Sizes().at(format);
        std::printf("\n%-5s %5s %8s %9s %8s %9s %9s %7s %7s  %s\n", "size", "count", "instance", "frames/s",
                    "core_%", "peak_MiB", "last_MiB", "stored", "taken", "verdict");
        carried[format] = 0;
        for (int count = first; count <= most; ++count) {
            if (!RunCount(size, count, TSetup{seconds, stream ? &nginx : nullptr, busy}, anyRan))
                break;
            carried[format] = count;
        }
    }
    std::printf("\n");
    for (const auto& [format, count] : carried)
        std::printf("%sp30: %d publisher(s) held%s\n", format.c_str(), count,
                    count == most ? " (the most tried)" : "");
    return anyRan ? 0 : 2;
}
