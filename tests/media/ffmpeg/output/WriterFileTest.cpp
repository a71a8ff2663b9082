// Recordings written by the real encoders and muxers, checked with ffprobe.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "FrameMaker.h"
#include "media/ffmpeg/output/RecordingFile.h"
#include "media/ffmpeg/output/Writer.h"
#include "support/ChildProcess.h"
#include "support/Probe.h"
#include "support/TempDir.h"
#include "support/Requirement.h"

namespace {

using namespace std::chrono_literals;

// One recording to make and what ffprobe should say of it. The codec fields hold ffprobe's names,
// which can differ from those in the config: 'q264hw' is expected back as h264. A null audioCodec
// means the file must have no audio stream.
struct TRecordingCase {
    const char* file;
    const char* config;
    const char* videoCodec;
    const char* audioCodec;
    int width;
    int height;
    double rate;
};

// The "-r 30" in the ntsc row is made of free words, so the file keeps the 29.97 of its frames.
const TRecordingCase kRecordings[] = {
    {"clip.mp4", "", "h264", "aac", 320, 240, 25},
    {"clip.mov", "format='mov' video::bitrate='800k'", "h264", "aac", 320, 240, 25},
    {"clip.avi", "", "h264", "aac", 320, 240, 25},
    {"scaled.mp4", "video::codec='mpeg4' video::size='160x120' audio::bitrate='96k'", "mpeg4", "aac", 160, 120, 25},
    {"ntsc.mp4", "video::codec='libx264' video::gop='15' -r 30", "h264", "aac", 320, 240, 29.97},
    {"hardware.mov", "format='mov' video::codec='q264hw'", "h264", "aac", 320, 240, 30},
    {"silent.mp4", "audio::codec='none'", "h264", nullptr, 320, 240, 25},
};

// Pushes `seconds` of frames as fast as the writer takes them.
void Record(FFWriter& writer, const TFrameMaker& maker, double seconds)
{
    // Adding 0.5 rounds to the nearest frame: 5 s at 29.97 is 149.85, which gives 150 where plain
    // truncation would give 149.
    const auto frames = static_cast<int64_t>(seconds * maker.rate + 0.5);
    for (int64_t i = 0; i < frames; ++i)
        ASSERT_EQ(writer.PushFrame(maker.Make(i), -1, ""), M_OK) << "frame " << i;
}

TEST(WriterFileTest, RecordsFiveSecondsThatFFprobeReadsBack)
{
    TTempDir dir;
    for (const auto& tc : kRecordings) {
        SCOPED_TRACE(tc.file);
        const std::string path = dir.File(tc.file);
        TFrameMaker maker;
        maker.rate = tc.rate;
        FFWriter writer;
        // The frame rate is never given to the writer here; it has to come from the frames.
        ASSERT_EQ(writer.OpenOutput(path, 1, tc.config), M_OK);
        Record(writer, maker, 5.0);
        // The file is probed after the close, when the last packets and the trailer are in it.
        ASSERT_EQ(writer.CloseOutput(1), M_OK);

        TProbeResult probe = ProbeMedia(path);
        ASSERT_TRUE(probe.ok) << probe.error;
        const TProbeStream* video = probe.Find("video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->codecName, tc.videoCodec);
        EXPECT_EQ(video->width, tc.width);
        EXPECT_EQ(video->height, tc.height);
        // The nominal rate has to be exact to 0.01, while the average rate below may be off by one
        // percent, 0.25 at 25 frames a second.
        EXPECT_NEAR(video->nominalRate, tc.rate, 0.01);
        // The MP4 muxer stretches the last picture to the audio's end.
        EXPECT_NEAR(video->frameRate, tc.rate, tc.rate * 0.01) << video->avgFrameRate;
        EXPECT_NEAR(probe.duration, 5.0, 0.5);
        const TProbeStream* audio = probe.Find("audio");
        if (tc.audioCodec) {
            ASSERT_NE(audio, nullptr);
            EXPECT_EQ(audio->codecName, tc.audioCodec);
            // No row sets a sample rate or channel count, so the same two values hold for the
            // whole table.
            EXPECT_EQ(audio->sampleRate, 48000);
            EXPECT_EQ(audio->channels, 2);
        } else {
            EXPECT_EQ(audio, nullptr);
        }
        // ffprobe's answer describes the streams; decoding the file also shows damage inside the
        // pictures and the sound.
        TProcessResult decode = DecodeMedia(path, true);
        EXPECT_TRUE(decode.Succeeded()) << decode.err;
    }
}

TEST(WriterFileTest, CountsFramesTakenAndGapsInTheInput)
{
    TTempDir dir;
    TFrameMaker maker;
    FFWriter writer;
    ASSERT_EQ(writer.OpenOutput(dir.File("gaps.mp4"), 1, ""), M_OK);
    // Frames 0-9, then a jump of three frame intervals, then one of exactly
    // 1.5 intervals (not a break), then one just above.
    std::vector<int64_t> ptsUs;
    // At 25 frames a second one interval is 40000 microseconds, so these ten end at 360000.
    for (int i = 0; i < 10; ++i)
        ptsUs.push_back(i * 40000);
    // The last three land at 480000, 540000 and 601000. Their steps of 120000, 60000 and 61000 are
    // measured against a limit of 60000, which itself still counts as continuous, so two breaks
    // are expected.
    ptsUs.push_back(ptsUs.back() + 120000);
    ptsUs.push_back(ptsUs.back() + 60000);
    ptsUs.push_back(ptsUs.back() + 61000);
    for (size_t i = 0; i < ptsUs.size(); ++i) {
        auto made = maker.Make(static_cast<int64_t>(i));
        // The made frame's picture and sound are wrapped again under the time stamp chosen above,
        // since the maker's own times have no gaps.
        auto frame = FFFrame::Adopt(RefAvFrame(made->Video()), RefAvFrame(made->Audio()), ptsUs[i],
                                    maker.rate, 0);
        ASSERT_EQ(writer.PushFrame(frame, -1, ""), M_OK);
    }
    std::string value;
    ASSERT_EQ(writer.GetAttribute("stat::frames_in", value), M_OK);
    EXPECT_EQ(value, std::to_string(ptsUs.size()));
    ASSERT_EQ(writer.GetAttribute("stat::breaks_in", value), M_OK);
    EXPECT_EQ(value, "2");
    // Each push waited without limit for room, so none could overflow.
    ASSERT_EQ(writer.GetAttribute("stat::buffers_overflow", value), M_OK);
    EXPECT_EQ(value, "0");
    writer.CloseOutput(1);

    // Attributes still answer after the close, and no frame may be left in the queue by then.
    ASSERT_EQ(writer.GetAttribute("stat::buffered", value), M_OK);
    EXPECT_EQ(value, "0");
    EXPECT_EQ(writer.PushFrame(maker.Make(99), 0, ""), M_FAIL) << "a closed writer refuses frames";
    // The writer is closed here too, yet the answer differs from the line above: a null frame is a
    // bad argument whatever state the writer is in.
    EXPECT_EQ(writer.PushFrame(nullptr, 0, ""), M_INVALIDARG);
    EXPECT_EQ(writer.GetAttribute("stat::unknown", value), M_INVALIDARG);
}

TEST(WriterFileTest, AFullDiskFailsTheOutputWhichThenRefusesAtOnce)
{
    // Linux lets /dev/full be opened for writing but fails each write with ENOSPC, so the error
    // comes after a successful open, as on a disk that fills up.
    AIRLUME_REQUIRE(access("/dev/full", W_OK) == 0, "/dev/full");
    std::vector<std::string> lines;
    // Log lines can come from the writer's own threads, so the list needs a lock.
    std::mutex mutex;
    SetMediaLogSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    TFrameMaker maker;
    FFWriter writer;
    ASSERT_EQ(writer.OpenOutput("/dev/full", 1, "format='mp4'"), M_OK);
    MResult result = M_OK;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The write error arises behind the queue, some time after the push that caused it. Frames are
    // pushed until one is refused, with a deadline so that a missed error can't loop forever.
    for (int64_t i = 0; result == M_OK && std::chrono::steady_clock::now() < deadline; ++i)
        result = writer.PushFrame(maker.Make(i), 100, "");
    EXPECT_EQ(result, M_FAIL);

    const auto refusing = std::chrono::steady_clock::now();
    // The allowed wait is five seconds, so an answer within one second shows that the failed state
    // is checked first and the wait isn't used up.
    EXPECT_EQ(writer.PushFrame(maker.Make(0), 5000, ""), M_FAIL);
    EXPECT_LT(std::chrono::steady_clock::now() - refusing, 1s) << "a failed output refuses without waiting";
    std::string cause;
    writer.GetAttribute("stat::error", cause);
    EXPECT_NE(cause.find("No space left"), std::string::npos) << cause;
    // Closing succeeds even for a failed output; the failure is told by PushFrame and stat::error.
    EXPECT_EQ(writer.CloseOutput(1), M_OK);
    // The sink holds references to lines and mutex, so it has to be taken out before they go out
    // of scope.
    SetMediaLogSink(nullptr);
    std::lock_guard lock(mutex);
    // Stops here on an empty list, because back() on it would be undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("No space left"), std::string::npos) << lines.back();
}

TEST(WriterFileTest, AFolderWithoutRoomIsRefusedAtOpen)
{
    TTempDir dir;
    const std::string disk = dir.File("disk");
    std::filesystem::create_directory(disk);
    // A 64 KB file system of its own gives a folder that is nearly full from the start, without
    // filling a real disk.
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        AIRLUME_REQUIRE(false, "a small tmpfs (mount needs root)");
    FFWriter writer;
    // Unlike /dev/full above, the shortage can be seen before anything is written, so the open
    // itself fails.
    EXPECT_EQ(writer.OpenOutput(disk + "/rec.mp4", 1, ""), M_FAIL);
    std::string cause;
    writer.GetAttribute("stat::error", cause);
    // The search is case-sensitive: this message has a small "no", while the one from a failed
    // write has "No space left".
    EXPECT_NE(cause.find("no space left"), std::string::npos) << cause;
    TFrameMaker maker;
    EXPECT_EQ(writer.PushFrame(maker.Make(0), 0, ""), M_FAIL);
    // MNT_DETACH takes the mount out of the tree at once, even if something below it is still in
    // use.
    umount2(disk.c_str(), MNT_DETACH);
}

TEST(WriterFileTest, NumberedNamesGoBeforeTheExtension)
{
    struct TCase { const char* path; int n; const char* numbered; };
    // Only a dot inside the file name, and not at its start, begins an extension. The dot in
    // "/rec.d" belongs to the folder and the one in ".hidden" leads the name, so in both the
    // number goes to the end.
    const TCase cases[] = {
        {"/rec/2026_01_02/2026_01_02_03_04_05.mp4", 2, "/rec/2026_01_02/2026_01_02_03_04_05_2.mp4"},
        {"/rec/a.mov", 13, "/rec/a_13.mov"},
        {"/rec/noextension", 3, "/rec/noextension_3"},
        {"/rec.d/noextension", 2, "/rec.d/noextension_2"},
        {"/rec/.hidden", 2, "/rec/.hidden_2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberedName(c.path, c.n), c.numbered) << c.path;
}

// Recordings that start in the same second get the same name from the
// program: each gets its own file, and what is already there is never touched.
// A recording takes its name once it holds something playable, so the two
// here both mean to be _2 at the open; whichever is named first is.
TEST(WriterFileTest, ATakenNameGetsTheNextFreeNumber)
{
    TTempDir dir;
    const std::string wanted = dir.File("2026_01_02_03_04_05.mp4");
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // writer looks for a free name.
    std::ofstream(wanted) << "an earlier recording";
    TFrameMaker maker;
    std::vector<std::unique_ptr<FFWriter>> writers;
    for (int i = 0; i < 2; ++i) {
        writers.push_back(std::make_unique<FFWriter>());
        ASSERT_EQ(writers.back()->OpenOutput(wanted, 1, ""), M_OK);
        std::string opened;
        writers.back()->GetAttribute("writer.destination", opened);
        EXPECT_EQ(opened, dir.File("2026_01_02_03_04_05_2.mp4")) << "the first free name when it was opened";
    }
    // Frames go to both writers in turn, so the two recordings are open at the same time and
    // compete for the name.
    for (int64_t i = 0; i < 25; ++i)
        for (auto& writer : writers)
            ASSERT_EQ(writer->PushFrame(maker.Make(i), -1, ""), M_OK);
    // A set, because either writer may be the one that gets _2. Two writers claiming the same name
    // would leave one element and fail the comparison.
    std::set<std::string> named;
    for (auto& writer : writers) {
        writer->CloseOutput(1);
        std::string opened;
        // Asked again after the close, since the answer given at the open was only the name
        // intended then.
        writer->GetAttribute("writer.destination", opened);
        named.insert(opened);
    }
    EXPECT_EQ(named, (std::set<std::string>{dir.File("2026_01_02_03_04_05_2.mp4"),
                                            dir.File("2026_01_02_03_04_05_3.mp4")}))
        << "each writer names the file it made";
    std::ifstream kept(wanted);
    std::string content((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(content, "an earlier recording");
    for (const char* name : {"2026_01_02_03_04_05_2.mp4", "2026_01_02_03_04_05_3.mp4"}) {
        TProbeResult probe = ProbeMedia(dir.File(name));
        ASSERT_TRUE(probe.ok) << name << ": " << probe.error;
        // 25 frames at 25 a second make one second, so neither file took frames from the other.
        EXPECT_NEAR(probe.duration, 1.0, 0.1) << name;
    }
}

// An output closed before its first frame leaves nothing behind, and shows
// nothing under its name before it holds a picture; a device named outright
// is written as it is and never removed.
TEST(WriterFileTest, AFileThatGotNoFrameIsRemovedAtTheClose)
{
    TTempDir dir;
    struct TCase { std::string path; const char* config; int frames; bool remains; };
    const TCase cases[] = {
        {dir.File("empty.mp4"), "", 0, false},
        {dir.File("empty.avi"), "", 0, false},
        {dir.File("one.mp4"), "", 1, true},
        {dir.File("one.avi"), "", 1, true},
        {"/dev/null", "format='mp4'", 0, true},
    };
    TFrameMaker maker;
    for (const auto& c : cases) {
        FFWriter writer;
        ASSERT_EQ(writer.OpenOutput(c.path, 1, c.config), M_OK) << c.path;
        // Looked at after the open and before the first push; only the device exists at that
        // point.
        EXPECT_EQ(std::filesystem::exists(c.path), c.path == "/dev/null") << c.path << ": nothing shows before media";
        for (int64_t i = 0; i < c.frames; ++i)
            ASSERT_EQ(writer.PushFrame(maker.Make(i), -1, ""), M_OK);
        writer.CloseOutput(1);
        EXPECT_EQ(std::filesystem::exists(c.path), c.remains) << c.path;
        if (c.remains && c.path != "/dev/null") {
            EXPECT_TRUE(ProbeMedia(c.path).ok) << c.path;
        }
    }
    // Counting the folder's entries also catches leftovers under other names, such as a temporary
    // file, which the checks by path would miss.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2) << "one.mp4 and one.avi only";
}

TEST(WriterFileTest, AttributesTakeCountsAndRefuseOtherText)
{
    FFWriter writer;
    const std::tuple<const char*, const char*, MResult> cases[] = {
        {"writer.buffers", "25", M_OK},  {"video.buffers", "7", M_OK},     {"writer.buffers", "0", M_INVALIDARG},
        {"writer.buffers", "x", M_INVALIDARG}, {"writer.buffers", "", M_INVALIDARG}, {"no.such", "1", M_INVALIDARG},
    };
    for (const auto& [name, value, expected] : cases)
        EXPECT_EQ(writer.SetAttribute(name, value), expected) << name << "=" << value;
    // The refused values were set after "25", so reading 25 back shows that a refusal keeps the
    // old count.
    std::string value;
    writer.GetAttribute("writer.buffers", value);
    EXPECT_EQ(value, "25");
    writer.GetAttribute("video.buffers", value);
    EXPECT_EQ(value, "7");
}

// The child half of the kill tests: records until it is killed, and says when
// AIRLUME_KILL_TEST_FRAMES frames (150 unless given) have gone through its
// queue; with AIRLUME_KILL_TEST_HOLD it gives no frame after those.
TEST(WriterKillChild, DISABLED_RecordUntilKilled)
{
    // The settings come through the environment because this test runs in a process of its own,
    // started by StartKillChild.
    const char* path = std::getenv("AIRLUME_KILL_TEST_OUTPUT");
    const char* marker = std::getenv("AIRLUME_KILL_TEST_MARKER");
    const char* frames = std::getenv("AIRLUME_KILL_TEST_FRAMES");
    ASSERT_TRUE(path && marker);
    const int64_t ready = frames ? std::atoll(frames) : 150;
    const bool hold = std::getenv("AIRLUME_KILL_TEST_HOLD") != nullptr;
    TFrameMaker maker;
    FFWriter writer;
    ASSERT_EQ(writer.OpenOutput(path, 1, ""), M_OK);
    // The loop has no exit: only the kill ends it, so the writer is never closed and its
    // destructor never runs.
    for (int64_t i = 0;; ++i) {
        writer.PushFrame(maker.Make(i), -1, "");
        if (i == ready) {
            std::string buffered;
            // An empty queue means the frames were taken out of it; the encoder may still hold
            // some of them.
            while (writer.GetAttribute("stat::buffered", buffered) == M_OK && buffered != "0")
                std::this_thread::sleep_for(10ms);
            // The parent waits for this file to exist, so it is made only after the queue has
            // drained.
            std::ofstream(marker) << "ready\n";
            // Stays alive with the output open, so that the parent kills a recording in progress.
            while (hold)
                std::this_thread::sleep_for(1s);
        }
    }
}

// Starts the kill child recording into `path`; returns once it has passed
// `frames` frames through its queue.
void StartKillChild(TChildProcess& child, const TTempDir& dir, const std::string& path, int frames,
                    bool hold = false)
{
    // The marker and the log go to dir, which lets a caller keep the recording's folder free of
    // anything else.
    const std::string marker = dir.File("ready");
    // readlink adds no terminator; the zero fill and the byte held back supply it.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // Runs this same test program again with just the child test, which its DISABLED_ prefix keeps
    // out of normal runs. The child checks only whether the HOLD variable exists, not its value,
    // so without hold a different name is passed.
    ASSERT_TRUE(child.Start({self, "--gtest_filter=WriterKillChild.DISABLED_RecordUntilKilled",
                             "--gtest_also_run_disabled_tests"},
                            dir.File("child.log"),
                            {"AIRLUME_KILL_TEST_OUTPUT=" + path, "AIRLUME_KILL_TEST_MARKER=" + marker,
                             "AIRLUME_KILL_TEST_FRAMES=" + std::to_string(frames),
                             hold ? "AIRLUME_KILL_TEST_HOLD=1" : "AIRLUME_KILL_TEST_RUN=1"}))
        << child.Error();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Also ends when the child dies early, so a crash is reported without waiting out the minute.
    while (!std::filesystem::exists(marker) && child.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // A failed ASSERT leaves only this function, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the recording child never got going";
}

// Every file below the folder, hidden ones too.
std::vector<std::string> EveryFile(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            files.push_back(entry.path().string());
    return files;
}

// Killed before it holds anything playable, a recording leaves nothing: an
// MP4 or MOV before its first fragment (a quarter second of pictures out of
// the encoder, which holds the first half second or so), an AVI
// before its first picture is in the file. Killed after that, it leaves a
// file that plays.
struct TEarlyKillCase {
    const char* file;
    int frames;        // through the queue before the kill
    bool hold;         // no frame after those
    bool leavesFile;   // false: nothing may be left; true: wait for the file, then kill
};

// GoogleTest finds this by argument type and uses it to print the parameter readably in its
// messages.
void PrintTo(const TEarlyKillCase& c, std::ostream* os)
{
    *os << c.file << " after " << c.frames << " frames";
}

class WriterEarlyKill : public ::testing::TestWithParam<TEarlyKillCase> {};

TEST_P(WriterEarlyKill, LeavesNothingOrAPlayableFile)
{
    const TEarlyKillCase& c = GetParam();
    // Two folders, so that whatever turns up in out was left by the recording.
    TTempDir dir, out;
    const std::string path = out.File(c.file);
    TChildProcess child;
    ASSERT_NO_FATAL_FAILURE(StartKillChild(child, dir, path, c.frames, c.hold));
    if (c.leavesFile) {
        // The kill follows as soon as the name shows up, the earliest moment at which the file has
        // to be playable.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    } else {
        // Time for the sender to write whatever it would have.
        std::this_thread::sleep_for(500ms);
    }
    // The code is 137 for a process ended by SIGKILL; any other value would mean the child had
    // stopped by itself before the kill.
    EXPECT_EQ(child.Stop(SIGKILL), 128 + SIGKILL);
    const auto files = EveryFile(out.Path());
    if (!c.leavesFile) {
        // The text after the check is evaluated only when it fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(files.empty()) << files.front() << " " << std::filesystem::file_size(files.front()) << " bytes";
        return;
    }
    // Exactly this one file: a temporary one left beside it fails the test as well.
    ASSERT_EQ(files, std::vector<std::string>{path});
    TProbeResult probe = ProbeMedia(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_NE(probe.Find("video"), nullptr);
    TProcessResult decode = DecodeMedia(path, false);
    EXPECT_TRUE(decode.Succeeded()) << decode.err;
}

// At 25 frames a second, 10 and 12 frames are 0.4 s and 0.48 s, too short for a first fragment,
// while the AVI's 40 are 1.6 s. Test names can't hold a dot, so "early.mp4" becomes early_mp4; the
// extension stays because three rows share the stem.
INSTANTIATE_TEST_SUITE_P(Table, WriterEarlyKill, ::testing::Values(
    TEarlyKillCase{"early.mp4", 10, true, false},
    TEarlyKillCase{"early.mov", 12, true, false},
    TEarlyKillCase{"early.avi", 40, true, true},
    TEarlyKillCase{"later.mp4", 60, false, true}),
    [](const auto& info) { return std::string(info.param.file).substr(0, std::string(info.param.file).find('.')) +
                                  "_" + std::string(info.param.file).substr(std::string(info.param.file).find('.') + 1); });

TEST(WriterFileTest, KilledRecordingStillPlays)
{
    TTempDir dir;
    const std::string path = dir.File("killed.mp4");
    TChildProcess child;
    // Six seconds of frames through the child's queue.
    ASSERT_NO_FATAL_FAILURE(StartKillChild(child, dir, path, 150));
    // SIGKILL can't be caught, so no trailer is written and the file has to play from what is
    // already in it.
    EXPECT_EQ(child.Stop(SIGKILL), 128 + SIGKILL);

    TProbeResult probe = ProbeMedia(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    const TProbeStream* video = probe.Find("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codecName, "h264");
    ASSERT_NE(probe.Find("audio"), nullptr);
    // Of the six seconds given, those still in the encoder or in an unfinished fragment are lost;
    // the limit allows two seconds for that.
    EXPECT_GE(probe.duration, 4.0) << "whole fragments before the kill must stay readable";
    TProcessResult decode = DecodeMedia(path, false);
    EXPECT_TRUE(decode.Succeeded()) << decode.err;
}

} // namespace
