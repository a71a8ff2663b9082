// The shipped publisher against the ffmpeg command line on the same work: the
// lavfi testsrc2 picture with a sine tone (the publisher reads it through its
// sinks file), libx264 veryfast with the writer's own rate control, AAC 128k,
// FLV to a local nginx that records what it receives.
//
// The two programs run one after the other, never at once: on two cores they
// would take time from each other. Figures are per media second (the frames
// nginx recorded, counted with ffprobe), CPU and peak resident memory come from
// the kernel's account of the whole process when it is reaped.
//
// Header-only: every .cpp in bench/ is a benchmark program of its own.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Nginx.h"
#include "support/Probe.h"
#include "support/Publisher.h"
#include "support/TempDir.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// One picture size and rate, and the rate the writer is told to keep.
struct TPublishCase {
    std::string title;       // "720p30 3 Mb/s"
    std::string format;      // the publisher's format parameter
    int width = 1280;
    int height = 720;
    int fps = 30;
    std::string videoBitrate = "3M";
    long bitsPerSecond = 3000000;
    double seconds = 20;     // asked of each run; the figures use what arrived
    int pairs = 5;
};

// A 30p case at a whole number of Mb/s.
inline TPublishCase PublishCase(const std::string& format, int width, int height, int megabits, double seconds)
{
    TPublishCase c;
    c.title = format + "p30 " + std::to_string(megabits) + " Mb/s";
    c.format = format;
    c.width = width;
    c.height = height;
    c.videoBitrate = std::to_string(megabits) + "M";
    c.bitsPerSecond = megabits * 1000000L;
    c.seconds = seconds;
    return c;
}

// The picture sizes the comparison knows, by the publisher's format name, with
// the rate a platform asks for at each: 360 (1 Mb/s), 720 (3), 1080 (6), 4K (20).
inline bool PublishCaseFor(const std::string& format, double seconds, TPublishCase& c)
{
    struct Size {
        const char* format;
        int width, height, megabits;
    };
    static const Size kSizes[] = {
        {"360", 640, 360, 1}, {"720", 1280, 720, 3}, {"1080", 1920, 1080, 6}, {"4K", 3840, 2160, 20}};
    for (const Size& size : kSizes)
        if (format == size.format) {
            c = PublishCase(size.format, size.width, size.height, size.megabits, seconds);
            return true;
        }
    return false;
}

// Limits a change of the engine has to keep.
constexpr double kCpuRatioTarget = 1.00;
constexpr double kMemoryMarginMiB = 10.0;
constexpr double kFaultRatioTarget = 1.2;

struct TRunFigures {
    bool ok = false;
    std::string error;
    double cpuSeconds = 0;
    double peakMiB = 0;
    double wallSeconds = 0;
    long minorFaults = 0;     // of the whole process, start-up included
    long frames = 0;          // video packets recorded by the server
    long audioPackets = 0;
    long repeated = 0;        // video timestamps equal to the one before
    long gaps = 0;            // video timestamps more than 1.5 frames after the one before

    double MediaSeconds(int fps) const { return double(frames) / fps; }
    double CpuPerMediaSecond(int fps) const { return frames > 0 ? cpuSeconds / MediaSeconds(fps) : 0; }
    double FaultsPerPicture() const { return frames > 0 ? double(minorFaults) / double(frames) : 0; }
};

inline std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return argv[i + 1];
    return fallback;
}

inline double CpuSeconds(const rusage& usage)
{
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// ru_maxrss is in KiB on Linux.
inline double PeakMiB(const rusage& usage)
{
    return usage.ru_maxrss / 1024.0;
}

inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The command line's own words for the writer's settings: x264 gets a bounded
// rate (maximum = bit rate, buffer = two seconds' worth), a keyframe every two
// seconds, 4:2:0, and stereo AAC at 48 kHz.
inline std::string WriterConfig(const TPublishCase& c)
{
    return "format='flv' video::codec='libx264' video::preset='veryfast' video::bitrate='" + c.videoBitrate +
           "' video::gop='" + std::to_string(2 * c.fps) + "' audio::codec='aac' audio::bitrate='128k'";
}

inline std::string TestSource(const TPublishCase& c)
{
    return "testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
           ":rate=" + std::to_string(c.fps);
}

inline constexpr const char* kTone = "sine=frequency=1000:sample_rate=48000";

inline std::vector<std::string> FfmpegCommand(const TPublishCase& c, const std::string& url)
{
    char length[32];
    std::snprintf(length, sizeof length, "%g", c.seconds);
    return {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
            "-re", "-f", "lavfi", "-i", TestSource(c),
            "-re", "-f", "lavfi", "-i", kTone,
            "-c:v", "libx264", "-preset", "veryfast", "-b:v", c.videoBitrate,
            "-maxrate", c.videoBitrate, "-bufsize", std::to_string(2 * c.bitsPerSecond),
            "-g", std::to_string(2 * c.fps), "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "2",
            "-t", length, "-f", "flv", url};
}

// Counts what the server recorded, packet by packet (ffprobe lists them in
// decoding order; B-frames put presentation times out of order).
inline void CountRecording(const std::string& file, int fps, TRunFigures& f)
{
    auto video = RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                             "-of", "csv=p=0", file},
                            std::chrono::seconds(120));
    auto audio = RunProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
                             "stream=nb_read_packets", "-of", "csv=p=0", file},
                            std::chrono::seconds(120));
    if (!video.Succeeded()) {
        f.ok = false;
        f.error = "ffprobe cannot read " + file + ": " + video.error + video.err;
        return;
    }
    std::vector<double> times;
    std::stringstream lines(video.out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line != "N/A")
            times.push_back(std::strtod(line.c_str(), nullptr));
    std::sort(times.begin(), times.end());
    f.frames = long(times.size());
    for (size_t i = 1; i < times.size(); ++i) {
        double step = times[i] - times[i - 1];
        if (step < 1e-6)
            ++f.repeated;
        else if (step > 1.5 / fps)
            ++f.gaps;
    }
    f.audioPackets = audio.Succeeded() ? std::strtol(audio.out.c_str(), nullptr, 10) : -1;
}

// The shipped publisher, as a controller starts it, on the lavfi picture until
// its end time.
inline TRunFigures RunPublisher(const TPublishCase& c, const std::string& url)
{
    TRunFigures f;
    TPublisher publisher;
    publisher.WriteSinks("[Sinks]\r\nbars=lavfi:" + TestSource(c) + "[out0];" + kTone + "[out1]\r\n");
    const int wholeSeconds = int(c.seconds + 0.5);
    auto start = Clock::now();
    if (!publisher.Start({"5", url, WriterConfig(c), "bars", "OTHER", c.format, std::to_string(c.fps) + "p", "", "",
                          EndTimeIn(wholeSeconds)})) {
        f.error = "airlume did not start";
        return f;
    }
    int exitCode = publisher.WaitExit(std::chrono::seconds(wholeSeconds + 60));
    f.wallSeconds = SecondsSince(start);
    if (exitCode != 0) {
        publisher.Stop();
        f.error = "airlume ended with " + std::to_string(exitCode) + ": " + publisher.Output() +
                  publisher.Log(5).substr(0, 2000);
        return f;
    }
    f.ok = true;
    f.cpuSeconds = CpuSeconds(publisher.Usage());
    f.peakMiB = PeakMiB(publisher.Usage());
    f.minorFaults = publisher.Usage().ru_minflt;
    return f;
}

// One ffmpeg command line until it ends by itself (or a minute past its
// length), its output in `log`; CPU, peak memory and page faults of the whole process.
inline TRunFigures RunFfmpeg(const std::vector<std::string>& argv, double seconds, const std::string& log)
{
    TRunFigures f;
    TChildProcess ffmpeg;
    auto start = Clock::now();
    if (!ffmpeg.Start(argv, log)) {
        f.error = "ffmpeg did not start: " + ffmpeg.Error();
        return f;
    }
    const auto deadline = start + std::chrono::duration<double>(seconds + 60);
    while (ffmpeg.Running() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int exitCode = ffmpeg.Stop(SIGKILL);
    f.wallSeconds = SecondsSince(start);
    if (exitCode != 0) {
        f.error = "ffmpeg ended with " + std::to_string(exitCode) + " (log in " + log + ")";
        return f;
    }
    f.ok = true;
    f.cpuSeconds = CpuSeconds(ffmpeg.Usage());
    f.peakMiB = PeakMiB(ffmpeg.Usage());
    f.minorFaults = ffmpeg.Usage().ru_minflt;
    return f;
}

inline TRunFigures RunCommandLine(const TPublishCase& c, const std::string& url, const TTempDir& folder)
{
    return RunFfmpeg(FfmpegCommand(c, url), c.seconds, folder.File("ffmpeg.log"));
}

// What a recording holds, in one line: both sides must give the server the same kind of stream.
inline std::string Describe(const std::string& file)
{
    TProbeResult probe = ProbeMedia(file);
    if (!probe.ok)
        return probe.error;
    std::string text;
    for (const auto& s : probe.streams) {
        text += text.empty() ? "" : ", ";
        text += s.codecName + (s.codecType == "video" ? " " + std::to_string(s.width) + "x" +
                                                             std::to_string(s.height) + " " + s.avgFrameRate
                                                       : " " + std::to_string(s.sampleRate) + " Hz " +
                                                             std::to_string(s.channels) + " ch");
    }
    return text;
}

// The columns PrintRun fills, under a name for the runs' number.
inline void PrintRunHeader(const char* runs)
{
    std::printf("\n%-8s %4s %8s %8s %10s %9s %8s %9s %8s %7s %6s %6s %6s\n", "side", runs, "cpu_s", "media_s",
                "cpu/media", "peak_MiB", "wall_s", "minflt", "flt/pic", "frames", "audio", "gaps", "repeat");
}

inline void PrintRun(const char* side, int pair, const TRunFigures& f, int fps)
{
    if (!f.ok) {
        std::printf("%-8s %4d  failed: %s\n", side, pair, f.error.c_str());
        return;
    }
    std::printf("%-8s %4d %8.2f %8.2f %10.3f %9.1f %8.1f %9ld %8.1f %7ld %6ld %6ld %6ld\n", side, pair,
                f.cpuSeconds, f.MediaSeconds(fps), f.CpuPerMediaSecond(fps), f.peakMiB, f.wallSeconds, f.minorFaults,
                f.FaultsPerPicture(), f.frames, f.audioPackets, f.gaps, f.repeated);
}

// Others' work on the same cores weighs on every figure: say how much there was.
inline void PrintLoad(const char* when)
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f on %ld cores\n", when, load[0], load[1], load[2],
                    sysconf(_SC_NPROCESSORS_ONLN));
}

// The command line kept real time when it finished within two seconds of the
// media it produced (start-up included) and its picture has no hole.
inline bool KeptRealTime(const TRunFigures& ffmpeg, int fps)
{
    return ffmpeg.ok && ffmpeg.gaps == 0 && ffmpeg.repeated == 0 &&
           ffmpeg.wallSeconds <= ffmpeg.MediaSeconds(fps) + 2.0;
}

// Runs the pairs and judges the medians; 0 when every target holds.
inline int RunPublishComparison(const TPublishCase& c)
{
    std::printf("%s: airlume vs the ffmpeg command line, %d pair(s) of %g s, one program at a time\n",
                c.title.c_str(), c.pairs, c.seconds);
    std::printf("picture: lavfi %s + %s; libx264 veryfast %s (maxrate %s, bufsize %ld), GOP %d, AAC 128k "
                "48 kHz stereo, FLV to a local nginx RTMP server\n",
                TestSource(c).c_str(), kTone, c.videoBitrate.c_str(), c.videoBitrate.c_str(), 2 * c.bitsPerSecond,
                2 * c.fps);
    std::printf("targets: CPU per media second <= %.2f x the command line (median of the pairs' ratios); "
                "peak memory <= the command line's + %.0f MiB (median of the pairs' differences); minor page "
                "faults per picture <= %.1f x the command line's (median of the pairs' ratios); no dropped "
                "or repeated frame where the command line kept real time\n",
                kCpuRatioTarget, kMemoryMarginMiB, kFaultRatioTarget);
    PrintLoad("at the start");

    TNginxRtmp server;
    server.RecordStreams();
    if (!server.Start()) {
        std::fprintf(stderr, "nginx did not start: %s\n", server.LastError().c_str());
        return 2;
    }
    TTempDir folder("airlume-bench");
    PrintRunHeader("pair");
    std::vector<double> cpuRatios, memoryDifferences, faultRatios, airlumeCpu, ffmpegCpu, airlumePeak, ffmpegPeak,
        airlumeFaults, ffmpegFaults;
    bool failed = false, framesLost = false;
    for (int pair = 1; pair <= c.pairs; ++pair) {
        const std::string airlumeStream = "airlume" + std::to_string(pair);
        const std::string ffmpegStream = "ffmpeg" + std::to_string(pair);
        // Alternate which goes first, so a load that drifts over the run weighs on both alike.
        TRunFigures a, f;
        if (pair % 2) {
            a = RunPublisher(c, server.Url(airlumeStream));
            f = RunCommandLine(c, server.Url(ffmpegStream), folder);
        } else {
            f = RunCommandLine(c, server.Url(ffmpegStream), folder);
            a = RunPublisher(c, server.Url(airlumeStream));
        }
        if (a.ok)
            CountRecording(server.Recording(airlumeStream), c.fps, a);
        if (f.ok)
            CountRecording(server.Recording(ffmpegStream), c.fps, f);
        PrintRun("airlume", pair, a, c.fps);
        PrintRun("ffmpeg", pair, f, c.fps);
        if (pair == 1 && a.ok && f.ok)
            std::printf("         streams: airlume %s; ffmpeg %s\n", Describe(server.Recording(airlumeStream)).c_str(),
                        Describe(server.Recording(ffmpegStream)).c_str());
        if (!a.ok || !f.ok || a.frames == 0 || f.frames == 0) {
            failed = true;
            continue;
        }
        cpuRatios.push_back(a.CpuPerMediaSecond(c.fps) / f.CpuPerMediaSecond(c.fps));
        memoryDifferences.push_back(a.peakMiB - f.peakMiB);
        faultRatios.push_back(a.FaultsPerPicture() / std::max(1e-9, f.FaultsPerPicture()));
        airlumeFaults.push_back(a.FaultsPerPicture());
        ffmpegFaults.push_back(f.FaultsPerPicture());
        airlumeCpu.push_back(a.CpuPerMediaSecond(c.fps));
        ffmpegCpu.push_back(f.CpuPerMediaSecond(c.fps));
        airlumePeak.push_back(a.peakMiB);
        ffmpegPeak.push_back(f.peakMiB);
        if (KeptRealTime(f, c.fps) && (a.gaps > 0 || a.repeated > 0)) {
            std::printf("pair %d: airlume dropped or repeated frames while the command line kept real time\n", pair);
            framesLost = true;
        }
    }
    PrintLoad("at the end");
    if (cpuRatios.empty()) {
        std::printf("\nno pair completed: no verdict\n");
        return 2;
    }
    const double ratio = Median(cpuRatios);
    const double difference = Median(memoryDifferences);
    const bool cpuOver = ratio > kCpuRatioTarget;
    const bool memoryOver = difference > kMemoryMarginMiB;
    const double faultRatio = Median(faultRatios);
    const bool faultsOver = faultRatio > kFaultRatioTarget;
    std::printf("\nmedians over %zu pair(s): CPU per media second airlume %.3f s, ffmpeg %.3f s; peak memory "
                "airlume %.1f MiB, ffmpeg %.1f MiB\n",
                cpuRatios.size(), Median(airlumeCpu), Median(ffmpegCpu), Median(airlumePeak), Median(ffmpegPeak));
    std::printf("CPU ratio airlume/ffmpeg: %.3f (target <= %.2f)%s\n", ratio, kCpuRatioTarget,
                cpuOver ? "  ABOVE TARGET" : "");
    std::printf("peak memory airlume - ffmpeg: %+.1f MiB (target <= %+.0f MiB)%s\n", difference, kMemoryMarginMiB,
                memoryOver ? "  ABOVE TARGET" : "");
    std::printf("minor faults per picture: airlume %.1f, ffmpeg %.1f; ratio %.2f (target <= %.1f)%s\n",
                Median(airlumeFaults), Median(ffmpegFaults), faultRatio, kFaultRatioTarget,
                faultsOver ? "  ABOVE TARGET" : "");
    if (failed)
        std::printf("a run failed (see above): the verdict covers the pairs that completed\n");
    return cpuOver || memoryOver || faultsOver || framesLost || failed ? 1 : 0;
}

// Options every comparison takes: --pairs N, --seconds S.
inline TPublishCase CaseFromArgs(TPublishCase c, int argc, char** argv)
{
    c.pairs = std::max(1, std::atoi(Arg(argc, argv, "--pairs", std::to_string(c.pairs)).c_str()));
    c.seconds = std::max(3.0, std::strtod(Arg(argc, argv, "--seconds", std::to_string(c.seconds)).c_str(), nullptr));
    return c;
}

} // namespace bench
