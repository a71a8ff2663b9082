// One encode for several destinations: the shipped airlume process sending to
// one server, the same process sending to two servers and a recording folder
// ("a|b|/folder"), one ffmpeg command line doing the same through its tee
// muxer (one encode, three outputs), and three ffmpeg command lines doing the
// same at once (two streams and an MP4 file, each encoding on its own).
//
//   bench_destinations [--rounds 3] [--seconds 20] [--format 360|720|1080]
//
// Every round runs the three sides one after the other, never at once, in an
// order that turns with the rounds. Per side: CPU seconds of the whole
// process(es) per media second (the frames the first server recorded over
// the frame rate), and peak resident memory (of the three command lines:
// their sum, what the machine carries).
//
// Targets: three destinations cost at most 1.10x the CPU of one, at most 1.00x
// that of the tee muxer, and at most 0.40x that of the three command lines
// (medians of the rounds' ratios).
// Exits 1 when a target is missed, 2 when no verdict could be reached.

#include "bench/PublishComparison.h"

namespace {

using namespace bench;

constexpr double kThreeOverOneTarget = 1.10;
constexpr double kThreeOverCommandLinesTarget = 0.40;
constexpr double kThreeOverTeeTarget = 1.00;

// The command line of one output: a stream as the comparison writes it, or a
// fragmented MP4 file as airlume records it.
std::vector<std::string> CommandFor(const TPublishCase& c, const std::string& target, bool file)
{
    std::vector<std::string> argv = FfmpegCommand(c, target);
    if (file) {
        argv.resize(argv.size() - 3);  // "-f", "flv", url
        argv.insert(argv.end(), {"-f", "mp4", "-movflags", "+frag_keyframe+empty_moov+default_base_moof", target});
    }
    return argv;
}

// One command line, one encode, three outputs through the tee muxer. The
// encoders write a global header, which FLV and a fragmented MP4 both take,
// so the file plays as airlume's recording does.
TRunFigures RunTee(const TPublishCase& c, const std::string& urlA, const std::string& urlB, const std::string& file,
                   const TTempDir& folder)
{
    std::vector<std::string> argv = FfmpegCommand(c, urlA);
    argv.resize(argv.size() - 3);  // "-f", "flv", url
    argv.insert(argv.end(), {"-map", "0:v", "-map", "1:a", "-flags", "+global_header", "-f", "tee",
                             "[f=flv]" + urlA + "|[f=flv]" + urlB +
                                 "|[f=mp4:movflags=+frag_keyframe+empty_moov+default_base_moof]" + file});
    return RunFfmpeg(argv, c.seconds, folder.File("tee.log"));
}

// Three command lines at once; CPU and peak memory summed over the three.
TRunFigures RunThreeCommandLines(const TPublishCase& c, const std::string& urlA, const std::string& urlB,
                                 const std::string& file, const TTempDir& folder)
{
    TRunFigures f;
    TChildProcess processes[3];
    const std::vector<std::string> commands[3] = {CommandFor(c, urlA, false), CommandFor(c, urlB, false),
                                                  CommandFor(c, file, true)};
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        if (!processes[i].Start(commands[i], folder.File("ffmpeg" + std::to_string(i) + ".log"))) {
            f.error = "ffmpeg did not start: " + processes[i].Error();
            return f;
        }
    }
    const auto deadline = start + std::chrono::duration<double>(c.seconds + 60);
    for (TChildProcess& p : processes) {
        while (p.Running() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    f.wallSeconds = SecondsSince(start);
    for (int i = 0; i < 3; ++i) {
        const int exitCode = processes[i].Stop(SIGKILL);
        if (exitCode != 0) {
            f.error = "ffmpeg " + std::to_string(i + 1) + " ended with " + std::to_string(exitCode);
            return f;
        }
        f.cpuSeconds += CpuSeconds(processes[i].Usage());
        f.peakMiB += PeakMiB(processes[i].Usage());
    }
    f.ok = true;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string format = Arg(argc, argv, "--format", "720");
    TPublishCase c;
    if (!PublishCaseFor(format, 20, c)) {
        std::fprintf(stderr, "--format takes 360, 720, 1080 or 4K, not '%s'\n", format.c_str());
        return 2;
    }
    c.pairs = 3;
    c = CaseFromArgs(c, argc, argv);
    c.pairs = std::max(1, std::atoi(Arg(argc, argv, "--rounds", std::to_string(c.pairs)).c_str()));

    std::printf("%s: airlume to one server, airlume to two servers and a folder, ffmpeg's tee muxer to the same, "
                "three ffmpeg command lines; %d round(s) of %g s, one side at a time\n",
                c.title.c_str(), c.pairs, c.seconds);
    std::printf("targets: CPU per media second of three destinations <= %.2f x one destination, <= %.2f x the "
                "tee muxer, <= %.2f x the three command lines (medians of the rounds' ratios)\n",
                kThreeOverOneTarget, kThreeOverTeeTarget, kThreeOverCommandLinesTarget);
    PrintLoad("at the start");

    TNginxRtmp a, b;
    a.RecordStreams();
    b.RecordStreams();
    if (!a.Start() || !b.Start()) {
        std::fprintf(stderr, "nginx did not start: %s%s\n", a.LastError().c_str(), b.LastError().c_str());
        return 2;
    }
    TTempDir folder("airlume-bench");
    PrintRunHeader("rnd");
    std::vector<double> threeOverOne, threeOverLines, threeOverTee, cpuOne, cpuThree, cpuTee, cpuLines, peakOne,
        peakThree, peakTee, peakLines;
    bool failed = false;
    for (int round = 1; round <= c.pairs; ++round) {
        const std::string r = std::to_string(round);
        const std::string rec = folder.File("rec" + r);
        TRunFigures one, three, tee, lines;
        // The order turns, so a load that drifts over the run weighs on every side alike.
        for (int step = 0; step < 4; ++step) {
            switch ((step + round) % 4) {
            case 0: one = RunPublisher(c, a.Url("one" + r)); break;
            case 1: three = RunPublisher(c, a.Url("three" + r) + "|" + b.Url("three" + r) + "|" + rec); break;
            case 2:
                lines = RunThreeCommandLines(c, a.Url("lines" + r), b.Url("lines" + r), folder.File("lines" + r + ".mp4"),
                                             folder);
                break;
            case 3:
                tee = RunTee(c, a.Url("tee" + r), b.Url("tee" + r), folder.File("tee" + r + ".mp4"), folder);
                break;
            }
        }
        if (one.ok)
            CountRecording(a.Recording("one" + r), c.fps, one);
        if (three.ok)
            CountRecording(a.Recording("three" + r), c.fps, three);
        if (lines.ok)
            CountRecording(a.Recording("lines" + r), c.fps, lines);
        if (tee.ok)
            CountRecording(a.Recording("tee" + r), c.fps, tee);
        PrintRun("one", round, one, c.fps);
        PrintRun("three", round, three, c.fps);
        PrintRun("tee", round, tee, c.fps);
        PrintRun("ffmpeg*3", round, lines, c.fps);
        if (!one.ok || !three.ok || !tee.ok || !lines.ok || one.frames == 0 || three.frames == 0 || tee.frames == 0 ||
            lines.frames == 0) {
            failed = true;
            continue;
        }
        if (round == 1) {
            const auto files = FilesBelow(rec);
            std::printf("         three: server b %s; folder %s\n", Describe(b.Recording("three" + r)).c_str(),
                        files.empty() ? "no recording" : Describe(files.front()).c_str());
            std::printf("         tee: server b %s; file %s\n", Describe(b.Recording("tee" + r)).c_str(),
                        Describe(folder.File("tee" + r + ".mp4")).c_str());
        }
        threeOverOne.push_back(three.CpuPerMediaSecond(c.fps) / one.CpuPerMediaSecond(c.fps));
        threeOverLines.push_back(three.CpuPerMediaSecond(c.fps) / lines.CpuPerMediaSecond(c.fps));
        threeOverTee.push_back(three.CpuPerMediaSecond(c.fps) / tee.CpuPerMediaSecond(c.fps));
        cpuTee.push_back(tee.CpuPerMediaSecond(c.fps));
        peakTee.push_back(tee.peakMiB);
        cpuOne.push_back(one.CpuPerMediaSecond(c.fps));
        cpuThree.push_back(three.CpuPerMediaSecond(c.fps));
        cpuLines.push_back(lines.CpuPerMediaSecond(c.fps));
        peakOne.push_back(one.peakMiB);
        peakThree.push_back(three.peakMiB);
        peakLines.push_back(lines.peakMiB);
    }
    PrintLoad("at the end");
    if (threeOverOne.empty()) {
        std::printf("\nno round completed: no verdict\n");
        return 2;
    }
    const double overOne = Median(threeOverOne);
    const double overLines = Median(threeOverLines);
    const double overTee = Median(threeOverTee);
    std::printf("\nmedians over %zu round(s): CPU per media second one %.3f s, three %.3f s, tee %.3f s, ffmpeg*3 "
                "%.3f s; peak memory one %.1f MiB, three %.1f MiB, tee %.1f MiB, ffmpeg*3 %.1f MiB (summed)\n",
                threeOverOne.size(), Median(cpuOne), Median(cpuThree), Median(cpuTee), Median(cpuLines),
                Median(peakOne), Median(peakThree), Median(peakTee), Median(peakLines));
    std::printf("CPU three/one: %.3f (target <= %.2f)%s\n", overOne, kThreeOverOneTarget,
                overOne > kThreeOverOneTarget ? "  ABOVE TARGET" : "");
    std::printf("CPU three/tee: %.3f (target <= %.2f)%s\n", overTee, kThreeOverTeeTarget,
                overTee > kThreeOverTeeTarget ? "  ABOVE TARGET" : "");
    std::printf("CPU three/ffmpeg*3: %.3f (target <= %.2f)%s\n", overLines, kThreeOverCommandLinesTarget,
                overLines > kThreeOverCommandLinesTarget ? "  ABOVE TARGET" : "");
    if (failed)
        std::printf("a run failed (see above): the verdict covers the rounds that completed\n");
    return overOne > kThreeOverOneTarget || overTee > kThreeOverTeeTarget ||
                   overLines > kThreeOverCommandLinesTarget || failed
               ? 1
               : 0;
}
