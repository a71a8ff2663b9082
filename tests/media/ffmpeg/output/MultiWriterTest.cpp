// A writer of several destinations with the real encoders and muxers: each
// destination on its own, the writer as a whole judged by whether any
// delivers, recordings cut where they stand, FFmpeg's tee muxer reported
// output by output.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "FrameMaker.h"
#include "media/WriterDestinations.h"
#include "media/ffmpeg/output/Writer.h"
#include "support/MediaLogCapture.h"
#include "support/Nginx.h"
#include "support/Probe.h"
#include "support/Publisher.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The gop puts keyframes at most 25 pictures apart. The tests that cut a recording rely on it:
// they push 40 or more pictures after asking for the cut, so a keyframe is sure to be among them.
constexpr const char* kConfig = "video::codec='libx264' video::gop='25' audio::codec='aac'";

// The result code is dropped, so an attribute for which the writer gives no value reads as an
// empty string.
std::string Attribute(FFWriter& writer, const std::string& name)
{
    std::string value;
    writer.GetAttribute(name, value);
    return value;
}

// Destinations are counted from 1, in the order the opened text names them.
std::string DestinationField(FFWriter& writer, int n, const char* field)
{
    return Attribute(writer, DestinationAttributeName(n, field));
}

// Pushes frames `from` to `from + count - 1`; a second call goes on with the same program when it
// starts where the first ended. M_OK says that the writer took the call, not that a destination
// got the frame. A failed ASSERT leaves this helper only, and the test goes on after it.
void Push(FFWriter& writer, const TFrameMaker& maker, int64_t from, int64_t count)
{
    for (int64_t i = from; i < from + count; ++i)
        ASSERT_EQ(writer.PushFrame(maker.Make(i), -1, ""), M_OK) << "frame " << i;
}

// The recordings below a folder, in the order they were made.
std::vector<std::string> Recordings(const std::string& folder)
{
    return FilesBelow(folder);
}

// A stream address on a loopback port where nothing listens, so connecting is refused at once and
// does not run into a timeout.
std::string DeadStream(const std::string& key)
{
    return "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/" + key;
}

TEST(MultiWriterTest, TwoFoldersGetTheWholeProgramInDatedFiles)
{
    TTempDir dir;
    TFrameMaker maker;
    FFWriter writer;
    // A folder may be given with or without the slash at its end, and neither of these is made
    // beforehand: the writer creates them.
    ASSERT_EQ(writer.OpenOutput(dir.File("a") + "|" + dir.File("b") + "/", 1, kConfig), M_OK);
    Push(writer, maker, 0, 75);
    EXPECT_EQ(Attribute(writer, "stat::destinations"), "2");
    EXPECT_EQ(DestinationField(writer, 1, "state"), "open");
    EXPECT_EQ(DestinationField(writer, 2, "name"), dir.File("b") + "/");
    // The exact counts are read after the close. While the writer runs, frames_out can trail the
    // frames pushed, because encoders and queues still hold some.
    ASSERT_EQ(writer.CloseOutput(1), M_OK);
    // A frame counts once for the writer however many destinations it goes to: 75 here, not 150,
    // while each destination reports its own 75 going out.
    EXPECT_EQ(Attribute(writer, "stat::frames_in"), "75");
    EXPECT_EQ(DestinationField(writer, 1, "frames_out"), "75");
    EXPECT_EQ(DestinationField(writer, 2, "frames_out"), "75");
    EXPECT_EQ(DestinationField(writer, 2, "state"), "closed");

    for (const char* folder : {"a", "b"}) {
        SCOPED_TRACE(folder);
        const auto files = Recordings(dir.File(folder));
        ASSERT_EQ(files.size(), 1u);
        // <folder>/yyyy_mm_dd/yyyy_mm_dd_hh_nn_ss.mp4
        const std::filesystem::path file(files.front());
        EXPECT_EQ(file.extension(), ".mp4");
        // The first ten characters of the name are the date, yyyy_mm_dd, and have to match the
        // folder. With "_hh_nn_ss" after it the name comes to 10 + 9 = 19 characters, so a number
        // added for a taken name would show as a longer one.
        EXPECT_EQ(file.parent_path().filename().string(), file.stem().string().substr(0, 10));
        EXPECT_EQ(file.stem().string().size(), 19u);
        const TTimeline t = CheckTimeline(VideoPacketTimes(files.front()), maker.rate);
        EXPECT_EQ(t.pictures, 75u);
        EXPECT_TRUE(t.Continuous()) << t.gaps << " gaps";
        TProbeResult probe = ProbeMedia(files.front());
        ASSERT_TRUE(probe.ok) << probe.error;
        EXPECT_NE(probe.Find("audio"), nullptr);
        EXPECT_TRUE(DecodeMedia(files.front()).Succeeded());
    }
}

// The encoder gives the sound of a moment before its picture (the video
// encoder looks ahead): a file that begins at a keyframe, the first or one
// after a cut, has the sound of its first picture. FLV keeps the times as
// written, so a hole would show.
TEST(MultiWriterTest, AFileHasTheSoundOfItsFirstPicture)
{
    TTempDir dir;
    TFrameMaker maker;
    FFWriter writer;
    // The medium preset makes x264 look ahead and reorder pictures, so the sound comes out of its
    // encoder well before the picture of the same moment. That is the order in which a file begun
    // at a keyframe could miss its first sound.
    ASSERT_EQ(writer.OpenOutput("[f=flv]" + dir.File("a") + "|" + dir.File("b"), 1,
                                std::string(kConfig) + " video::preset='medium'"),
              M_OK);
    Push(writer, maker, 0, 40);
    // Once the files have begun; no picture comes while the cut waits, so it
    // is made at the next keyframe.
    while (DestinationField(writer, 1, "frames_out") == "0")
        std::this_thread::sleep_for(5ms);
    // Frames 0 to 39 are in, so the next keyframe comes at picture 50 at the latest, within the 60
    // frames pushed next.
    EXPECT_EQ(writer.SetAttribute("writer.new_file", "1"), M_OK);
    Push(writer, maker, 40, 60);
    ASSERT_EQ(writer.CloseOutput(1), M_OK);
    const auto files = Recordings(dir.File("a"));
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::vector<double> pictures = VideoPacketTimes(file);
        const std::vector<double> sound = PacketTimes(file, "a:0");
        ASSERT_FALSE(pictures.empty());
        ASSERT_FALSE(sound.empty());
        // The tolerance leaves room for about two AAC frames: one holds 1024 samples, some 21 ms
        // at 48 kHz.
        EXPECT_LE(sound.front(), pictures.front() + 0.05)
            << "sound begins at " << sound.front() << " s, the pictures at " << pictures.front() << " s";
    }
}

// The configuration of a recording (format='mp4') that also streams: the
// stream takes the container its scheme calls for, the folder the one named.
TEST(MultiWriterTest, AStreamBesideARecordingTakesItsSchemesContainer)
{
    TNginxRtmp server;
    // The server's own recording is the proof of what arrived, so it is asked for before the
    // server starts.
    server.RecordStreams();
    ASSERT_TRUE(server.Start()) << server.LastError();
    TTempDir dir;
    TFrameMaker maker;
    {
        // The scope destroys the writer before the server is stopped, so the stream has ended by
        // the time the recording is read.
        FFWriter writer;
        // RTMP carries FLV. If the format named here reached the stream too, the server could not
        // record it; the folder is where "mov" has to show, as the extension of its file.
        ASSERT_EQ(writer.OpenOutput(dir.File("rec") + "|" + server.Url("s"), 1,
                                    "format='mov' " + std::string(kConfig)),
                  M_OK);
        Push(writer, maker, 0, 50);
        ASSERT_EQ(writer.CloseOutput(1), M_OK);
        EXPECT_EQ(DestinationField(writer, 2, "frames_out"), "50");
    }
    server.Stop();  // the server's recording is finished
    const TProbeResult streamed = ProbeMedia(server.Recording("s"));
    ASSERT_TRUE(streamed.ok) << streamed.error;
    EXPECT_NE(streamed.Find("video"), nullptr);
    const auto files = Recordings(dir.File("rec"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::path(files.front()).extension(), ".mov");
}

TEST(MultiWriterTest, AStreamThatIsDownLeavesTheRecordingAlone)
{
    TTempDir dir;
    TMediaLogCapture log;
    TFrameMaker maker;
    FFWriter writer;
    // The key is a word that can be searched for in the whole log: the test fails if it shows up
    // in any message.
    const std::string stream = DeadStream("SECRET");
    ASSERT_EQ(writer.OpenOutput(stream + "|" + dir.File("rec"), 1, kConfig), M_OK);
    Push(writer, maker, 0, 50);
    // The writer as a whole delivers: frames count in, and its stall check sees nothing.
    EXPECT_EQ(Attribute(writer, "stat::state"), "open");
    EXPECT_EQ(Attribute(writer, "stat::error"), "");
    // The stream's trouble is told in its own fields. The writer's state stays "open" and its
    // error empty, since one delivering destination is enough.
    EXPECT_EQ(DestinationField(writer, 1, "state"), "reconnecting");
    EXPECT_NE(DestinationField(writer, 1, "error").find("Connection refused"), std::string::npos);
    EXPECT_EQ(DestinationField(writer, 2, "state"), "open");
    ASSERT_EQ(writer.CloseOutput(1), M_OK);
    EXPECT_EQ(Attribute(writer, "stat::frames_in"), "50");
    // Frames the dead stream could not take count as its own drops and not as the writer's
    // overflow; otherwise a stall check would restart a writer whose recording is in order.
    EXPECT_EQ(Attribute(writer, "stat::buffers_overflow"), "0");
    EXPECT_EQ(DestinationField(writer, 1, "frames_out"), "0");
    EXPECT_GT(std::stol(DestinationField(writer, 1, "drops")), 0);

    const auto files = Recordings(dir.File("rec"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(CheckTimeline(VideoPacketTimes(files.front()), maker.rate).pictures, 50u);
    EXPECT_TRUE(log.Has("cannot connect to " + stream.substr(0, stream.rfind('/')) + "/****"))
        << log.All();
    EXPECT_TRUE(log.Has("; reconnecting every second")) << log.All();
    EXPECT_FALSE(log.Has("SECRET")) << log.All();
}

TEST(MultiWriterTest, WhenNoDestinationDeliversFramesAreDroppedForTheStallCheck)
{
    TFrameMaker maker;
    FFWriter writer;
    ASSERT_EQ(writer.OpenOutput(DeadStream("a") + "|" + DeadStream("b"), 1, kConfig), M_OK);
    // Each push still returns M_OK although nobody can take the frame. The loss shows in the
    // counters alone: none of the 20 counts as in, all 20 as overflow.
    Push(writer, maker, 0, 20);
    EXPECT_EQ(Attribute(writer, "stat::state"), "reconnecting");
    EXPECT_NE(Attribute(writer, "stat::error").find("Connection refused"), std::string::npos);
    EXPECT_EQ(Attribute(writer, "stat::frames_in"), "0");
    EXPECT_EQ(Attribute(writer, "stat::buffers_overflow"), "20");
    ASSERT_EQ(writer.CloseOutput(1), M_OK);
}

TEST(MultiWriterTest, ADestinationThatRefusesItsOptionsIsReportedAloneWhileTheOthersRun)
{
    TTempDir dir;
    TMediaLogCapture log;
    TFrameMaker maker;
    FFWriter writer;
    // Two ways to be refused: an option the destination does not know, and one that is known but
    // belongs to the encoder. Each gets its own error text.
    const std::string refused = "[no_such_option=1]" + dir.File("refused");
    const std::string encoderOption = "[crf=20]" + dir.File("encoder");
    // One usable destination out of three is enough for the open to succeed.
    ASSERT_EQ(writer.OpenOutput(refused + "|" + dir.File("rec") + "|" + encoderOption, 1, kConfig), M_OK);
    Push(writer, maker, 0, 25);
    ASSERT_EQ(writer.CloseOutput(1), M_OK);

    // A wrong option gives "failed", not "reconnecting" as a dead stream does, and the state
    // outlasts the close, where a destination that worked turns to "closed".
    EXPECT_EQ(DestinationField(writer, 1, "state"), "failed");
    EXPECT_NE(DestinationField(writer, 1, "error").find("unknown option 'no_such_option'"), std::string::npos)
        << DestinationField(writer, 1, "error");
    EXPECT_NE(DestinationField(writer, 3, "error").find("option 'crf' is the encoder's"), std::string::npos)
        << DestinationField(writer, 3, "error");
    // Refused destinations keep their numbers, so the recording is still number 2.
    EXPECT_EQ(DestinationField(writer, 2, "frames_out"), "25");
    EXPECT_TRUE(log.Has("Writer: cannot open " + refused + ": ")) << log.All();
    EXPECT_TRUE(log.Has("; the other destinations go on without it")) << log.All();
    EXPECT_EQ(Recordings(dir.File("rec")).size(), 1u);
    // The option is refused before anything is created on disk.
    EXPECT_FALSE(std::filesystem::exists(dir.File("refused")));
}

TEST(MultiWriterTest, EveryDestinationRefusedIsARefusedConfiguration)
{
    TTempDir dir;
    TFrameMaker maker;
    FFWriter writer;
    // With no usable destination left the open itself fails, as an invalid argument and not as a
    // connection that may come back later.
    ASSERT_EQ(writer.OpenOutput("[no_such_option=1]" + dir.File("a") + "|[f=no_such_format]" + dir.File("b"), 1,
                                kConfig),
              M_INVALIDARG);
    // The attributes can still be read after the failed open, and the writer's own error holds the
    // reason of a refused destination.
    EXPECT_NE(Attribute(writer, "stat::error").find("no_such_option"), std::string::npos);
    EXPECT_EQ(writer.PushFrame(maker.Make(0), 0, ""), M_FAIL);
    EXPECT_EQ(DestinationField(writer, 2, "state"), "failed");
}

TEST(MultiWriterTest, ANewFileCutsEachRecordingAtAKeyframeWithoutLosingAPicture)
{
    TTempDir dir;
    TFrameMaker maker;
    FFWriter writer;
    ASSERT_EQ(writer.OpenOutput(dir.File("a") + "|" + dir.File("b"), 1, kConfig), M_OK);
    // Shared with the program thread: `stop` ends its loop, and `pushed` is both the number of the
    // next frame and the count of those taken.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> pushed{0};
    // A live program: frames keep coming while the cut waits for its keyframe.
    std::thread program([&] {
        // The number moves on only when the push succeeds, so a frame that was not taken is made
        // again under the same number. The program has no hole of its own, and `pushed` is exactly
        // what the files must hold together.
        while (!stop) {
            if (writer.PushFrame(maker.Make(pushed), -1, "") == M_OK)
                ++pushed;
            std::this_thread::sleep_for(5ms);
        }
    });
    // More than one gop, so the first files have had pictures to hold before the cut is asked for.
    while (pushed < 40)
        std::this_thread::sleep_for(5ms);
    const std::string before = Attribute(writer, "writer.destination");
    EXPECT_EQ(writer.SetAttribute("writer.new_file", "1"), M_OK);
    // The attribute is a command: reading it back gives nothing.
    EXPECT_EQ(Attribute(writer, "writer.new_file"), "");
    // Counted from after the request, 40 more frames are more than a gop, so a keyframe falls
    // behind the cut even if one had just passed.
    const int64_t atCut = pushed;
    while (pushed < atCut + 40)
        std::this_thread::sleep_for(5ms);
    // The thread is joined before the close, so no push overlaps it and `pushed` is final. Until
    // here the checks are EXPECTs: a failed ASSERT would leave the test with the thread still
    // joinable, which ends the whole program.
    stop = true;
    program.join();
    // The new files have their names once they hold a fragment: in the same
    // second as the first ones, the next free name.
    const std::string after = Attribute(writer, "writer.destination");
    EXPECT_NE(before, after);
    ASSERT_EQ(writer.CloseOutput(1), M_OK);

    for (const char* folder : {"a", "b"}) {
        SCOPED_TRACE(folder);
        const auto files = Recordings(dir.File(folder));
        ASSERT_EQ(files.size(), 2u);
        // The attribute names the file each folder is writing now, so after the cut it has to
        // contain the later of the two.
        EXPECT_NE(after.find(files.back()), std::string::npos) << after;
        size_t pictures = 0;
        for (const std::string& file : files) {
            const TTimeline t = CheckTimeline(VideoPacketTimes(file), maker.rate);
            EXPECT_TRUE(t.Continuous()) << file;
            // Each file starts its own clock. If the times ran on, the second file would begin at
            // the time of the cut.
            EXPECT_LT(t.first, 0.2) << file << " begins at 0";
            pictures += t.pictures;
            EXPECT_TRUE(DecodeMedia(file).Succeeded()) << file << " decodes from its first picture";
        }
        // The two files of a folder add up to the frames pushed: no picture is lost at the cut,
        // and none is written to both.
        EXPECT_EQ(pictures, static_cast<size_t>(pushed.load()));
    }
}

TEST(MultiWriterTest, OneDestinationIsAWriterOfOne)
{
    TTempDir dir;
    FFWriter writer;
    ASSERT_EQ(writer.OpenOutput(dir.File("one.mp4"), 1, kConfig), M_OK);
    // A single plain path is not run as a list of destinations, so the count is 0 and not 1, and a
    // new file cannot be asked for.
    EXPECT_EQ(Attribute(writer, "stat::destinations"), "0");
    EXPECT_EQ(writer.SetAttribute("writer.new_file", "1"), M_INVALIDARG) << "the caller closes and opens it";
    ASSERT_EQ(writer.CloseOutput(1), M_OK);
}

TEST(MultiWriterTest, TeeTakesOptionsBeforeItsFirstOutputAndReportsAnOutputItGoesOnWithout)
{
    TTempDir dir;
    TMediaLogCapture log;
    TFrameMaker maker;
    FFWriter writer;
    const std::string kept = dir.File("kept.mp4");
    const std::string lost = dir.File("missing/folder/lost.mp4");
    // The format hands the whole text to the tee muxer, which splits it and reads the brackets
    // itself. The folder of the second output does not exist, so opening it fails; onfail=ignore
    // lets tee go on with the first.
    ASSERT_EQ(writer.OpenOutput("[f=mp4]" + kept + "|[f=mp4:onfail=ignore]" + lost, 1, "format='tee' " +
                                                                                          std::string(kConfig)),
              M_OK);
    Push(writer, maker, 0, 25);
    // The outputs are opened with the first picture the encoders give.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (DestinationField(writer, 1, "frames_out") == "0" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(Attribute(writer, "stat::state"), "open");
    EXPECT_EQ(Attribute(writer, "stat::destinations"), "2");
    EXPECT_EQ(DestinationField(writer, 1, "state"), "open");
    EXPECT_EQ(DestinationField(writer, 2, "state"), "failed");
    EXPECT_FALSE(DestinationField(writer, 2, "error").empty());
    ASSERT_EQ(writer.CloseOutput(1), M_OK);
    // The log names the output by its number, counted from 1, and by its text as written, brackets
    // included.
    EXPECT_TRUE(log.Has("Writer: tee output 2 ([f=mp4:onfail=ignore]" + lost + ") failed: ")) << log.All();
    EXPECT_EQ(CheckTimeline(VideoPacketTimes(kept), maker.rate).pictures, 25u);
}

} // namespace
