// The broadcast's writer slots as the program opens them: the destination
// by instance, the recording's name and extension, the configuration given.
#include "support/RuntimeFixture.h"

namespace {

// The tests prepare a program with test writers behind it, call its broadcast methods and read
// back what the writer was given, what the status line shows and what was logged. Instances 0 and
// 91 open a dated file below the destination folder, while the streaming instances pass their
// destination on as it is. Tests that go through several instances or times call Prepare and
// TearDown in each round, so that no state is carried over.
TEST_F(TRuntimeTest, RecordingExtensionFromTheDetectTexts)
{
    struct TCase { std::string config, extension; };
    // A named container wins over the codec and the last one named counts: 'mp4' followed by 'avi'
    // gives .avi. Case is ignored, pix_format= does not count as format=, and .avi is the
    // fallback.
    const TCase cases[] = {
        {"format='mp4' video::codec='libx264'", ".mp4"},
        {"FORMAT='MP4' VIDEO::CODEC='LIBX264'", ".mp4"},
        {"video::codec='mpeg4'", ".mp4"},
        {"video::codec='libx264' format='mov'", ".mov"},
        {"format='mov'", ".mov"},
        {"format='avi' video::codec='mjpeg'", ".avi"},
        {"", ".avi"},
        // A container named outright decides, even against the codec texts.
        {"format='mp4'", ".mp4"},
        {"format='MOV' video::codec='mjpeg'", ".mov"},
        {"format='avi' video::codec='libx264'", ".avi"},
        {"video::codec='libx264' format='mp4' format='avi'", ".avi"},
        {"pix_format='mp4' video::codec='mjpeg'", ".avi"},
    };
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    for (const TCase& c : cases)
        EXPECT_EQ(f.Broadcast().RecordingExtension(c.config), c.extension) << c.config;
    // A plain search finds an empty text in every string, so without special handling a cleared
    // setting would turn every configuration into .mp4.
    f.Settings().m_sMP4Detect4.clear();
    EXPECT_EQ(f.Broadcast().RecordingExtension("video::codec='libx264'"), ".avi") << "an empty detect text never matches";
}

TEST_F(TRuntimeTest, DestinationByInstance)
{
    struct TCase { int instance; bool recording; };
    // 1 and 90 are the streaming neighbours of the recording instances 0 and 91; a negative number
    // streams too.
    for (TCase c : {TCase{0, true}, TCase{91, true}, TCase{1, false}, TCase{90, false}, TCase{-4, false}}) {
        const std::string dest = c.recording ? dir.File("rec") : "rtmp://127.0.0.1/live/key";
        TfrmAirlume& f = Prepare(c.instance, dest);
        EXPECT_EQ(f.Broadcast().IsRecordingInstance(), c.recording) << c.instance;
        const std::string opened = Current()->lastDestination;
        if (c.recording) {
            const std::string day = FormatDateTime("yyyy_mm_dd", clock.Now());
            // rfind with position 0 can match only at the start, so this tests a prefix. The day
            // comes from the test's clock, not from the system date.
            EXPECT_EQ(opened.rfind(dest + "/" + day + "/" + day + "_", 0), 0u) << opened;
            EXPECT_TRUE(ExisteDiretorio(dest + "/" + day));
            EXPECT_EQ(f.View().Text(TLabel::Status1), opened);
        } else {
            EXPECT_EQ(opened, dest);
            // The writer gets the full URL, but the last part of the path, the key, is masked on
            // screen.
            EXPECT_EQ(f.View().Text(TLabel::Status1), "rtmp://127.0.0.1/live/****");
        }
        // GoogleTest calls TearDown once more after the test body, so it has to bear being called
        // twice.
        TearDown();
    }
}

TEST_F(TRuntimeTest, StatusLineShowsTheFileTheWriterReallyOpened)
{
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    const std::string renamed = dir.File("rec/taken_2.avi");
    // Set before the open, as if the writer had chosen another name than the one it was asked for.
    Current()->attributes["writer.destination"] = renamed;
    f.Broadcast().OpenWriterProgram(true);
    EXPECT_EQ(f.View().Text(TLabel::Status1), renamed);
}

TEST_F(TRuntimeTest, TargetSizeTextIsRemovedFromTheConfiguration)
{
    struct TCase { std::string format, frame, config, expected; };
    // With 720 the target is 1280x720: both spellings go, together with the space before them. A
    // text at the very start has no such space and stays, and so does another size such as
    // 640x360.
    const TCase cases[] = {
        {"720", "30p", "a=1 video::size='1280x720' b=2 VIDEO::SIZE='1280X720'", "a=1 b=2"},
        {"720", "30p", "video::size='1280x720' b=2", "video::size='1280x720' b=2"},
        {"720", "30p", "a=1 video::size='640x360'", "a=1 video::size='640x360'"},
        {"1080", "30p", "a=1 video::size='1920x1080'", "a=1"},
    };
    for (const TCase& c : cases) {
        TfrmAirlume& f = Prepare(5);
        f.Params().m_sFormatoOut = c.format;
        f.Settings().m_sFrame = c.frame;
        // Runs after the format and frame rate are set, so that the target size is the one of this
        // row when the writer opens.
        f.Broadcast().SelectVideoFormat();
        f.Params().m_sConfig = c.config;
        f.Broadcast().OpenWriterProgram(true);
        EXPECT_EQ(Current()->lastConfig, c.expected) << c.config;
        TearDown();
    }
}

TEST_F(TRuntimeTest, ExtrasFollowTheConfiguration)
{
    TfrmAirlume& f = Prepare(5);
    // Both extras begin with a space because they are appended without a separator; it also
    // explains the two spaces in the logged "Extra:  -r 30".
    f.Params().m_sExtraParams = " -r 30";
    f.Settings().m_sLivePlayerExtra = " tune='zerolatency'";
    f.Broadcast().OpenWriterProgram(false);
    EXPECT_EQ(Writer(1)->lastConfig, "format='flv' -r 30 tune='zerolatency'");
    EXPECT_TRUE(LogHas(5, "Out Format: format='flv'"));
    EXPECT_TRUE(LogHas(5, "FrameRate: "));
    EXPECT_TRUE(LogHas(5, "Extra:  -r 30"));
}

TEST_F(TRuntimeTest, ClosingTwiceClosesOnceAndAFailedOpenLeavesItClosed)
{
    TfrmAirlume& f = Prepare(5);
    f.Broadcast().CloseWriterProgram();
    f.Broadcast().CloseWriterProgram();
    EXPECT_EQ(Writer(1)->closes.load(), 1);
    // With no writer in the slot the open throws, and the closed flag from before must survive
    // that.
    f.Broadcast().SetWriterAt(1, nullptr);
    EXPECT_THROW(f.Broadcast().OpenWriterProgram(true), EMediaError);
    EXPECT_TRUE(f.Broadcast().m_bWriterClosed.load());
}

} // namespace

namespace {

// A recording is named to the second it opens: two recordings in one minute
// must never share a name.
TEST_F(TRuntimeTest, RecordingNamesCarryTheSecond)
{
    struct TCase { double secondsAfterNoon; std::string day, stamp; };
    // The half seconds show that the fraction is cut and not rounded: 59.5 is named 59, and
    // 43199.5, half a second before midnight, stays 23_59_59 of the same day.
    const TCase cases[] = {
        {7.5, "2025_12_09", "2025_12_09_12_00_07"},
        {59.5, "2025_12_09", "2025_12_09_12_00_59"},
        {3601.5, "2025_12_09", "2025_12_09_13_00_01"},
        {-43199.5, "2025_12_09", "2025_12_09_00_00_00"},
        {43199.5, "2025_12_09", "2025_12_09_23_59_59"},
    };
    for (const TCase& c : cases) {
        // The clock counts in days and .5 is noon, so seconds are divided by 86400. -43199.5 gives
        // half a second past midnight, stamped 00_00_00.
        clock.Set(46000.5 + c.secondsAfterNoon / 86400.0);
        const std::string dest = dir.File("rec");
        Prepare(0, dest);
        const std::string opened = Current()->lastDestination;
        const std::string stem = dest + "/" + c.day + "/" + c.stamp;
        EXPECT_EQ(opened.substr(0, stem.size()), stem) << opened;
        // The extension follows directly, so nothing was added after the second.
        EXPECT_EQ(opened.substr(stem.size(), 1), ".") << opened;
        TearDown();
    }
}

} // namespace
