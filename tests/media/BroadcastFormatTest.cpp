// The frame format the broadcast picks from the output format's name and the
// frame rate: the record the input is asked for, the window's format label and
// the size text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/DateTime.h"
#include "media/Broadcast.h"
#include "media/VideoFormat.h"
#include "support/FakeClock.h"

namespace {

// Keeps what is logged.
class TLogLines final : public ILog {
public:
    void AddLog(const std::string& message) override { lines.push_back(message); }
    void AddLogTask(const std::string& message) override { lines.push_back(message); }
    void AddLogExt(const std::string& message, const std::string&) override { lines.push_back(message); }
    // Stored exactly as passed, without masking, so a test sees the text the caller handed over.
    void AddLogTokensMasked(const std::string& message) override { lines.push_back(message); }
    // Left out of lines on purpose of counting: an error noted here does not add to what Count
    // finds.
    void NoteError(const std::string&) override {}
    // Counts whole lines that equal the message, not lines that contain it; a comparison adds 1
    // when true and 0 when false. Punctuation and quotes in the expected text therefore matter.
    int Count(const std::string& message) const
    {
        int n = 0;
        for (const std::string& line : lines)
            n += line == message;
        return n;
    }
    std::vector<std::string> lines;
};

// The tests change params and settings after broadcast has been built and expect the next
// SelectVideoFormat to see the change. Members are built in the order of declaration and destroyed
// in reverse, so broadcast has to stay last, after the five objects it is given.
class TBroadcastFormat : public ::testing::Test {
protected:
    TBroadcastParameters params;
    TPublisherSettings settings;
    TFakeClock clock;
    TLogLines log;
    TStatusView view;
    TBroadcast broadcast{params, settings, clock, log, view};
};

// Rows with a non-zero code expect zero for size, rate, interlace and aspect, and rows with code 0
// spell the picture out. For example "720" at "60p" expects code 8 and zeros, while "720" at "30p"
// expects code 0 with 1280x720, rate 30 and aspect 16:9.
struct TFormatCase {
    std::string format, frame;
    int code, width, height;
    double rate;
    int interlace, aspectX, aspectY;
    std::string label, sizeText;
};

// The fixture already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class VideoFormatTest : public TBroadcastFormat, public ::testing::WithParamInterface<TFormatCase> {};

// One SelectVideoFormat call has to settle three results that are read back separately: the record
// from AVProps, the label in the view and the size text from FinalFormat. Both inputs must be set
// before that call.
TEST_P(VideoFormatTest, GivesRecordLabelAndSizeText)
{
    const TFormatCase& c = GetParam();
    params.m_sFormatoOut = c.format;
    settings.m_sFrame = c.frame;
    broadcast.SelectVideoFormat();
    M_AV_PROPS p = broadcast.AVProps();
    EXPECT_EQ(p.vidProps.eVideoFormat, c.code);
    EXPECT_EQ(p.vidProps.nWidth, c.width);
    EXPECT_EQ(p.vidProps.nHeight, c.height);
    // Compared almost exactly, so a rate cut to a whole number is told from the full one: "1440"
    // at "59.94p" expects 59.94, and 59 would fail.
    EXPECT_DOUBLE_EQ(p.vidProps.dblRate, c.rate);
    // The letter alone does not decide this: "1440" at "50i" expects 1, but "480" at "50i" expects
    // 0.
    EXPECT_EQ(p.vidProps.eInterlace, c.interlace);
    EXPECT_EQ(p.vidProps.nAspectX, c.aspectX);
    EXPECT_EQ(p.vidProps.nAspectY, c.aspectY);
    EXPECT_EQ(view.Text(TLabel::FinishOutFormat), c.label);
    EXPECT_EQ(broadcast.FinalFormat(), c.sizeText);
}

// format, frame -> code, width, height, rate, interlace, aspect, label, size text
INSTANTIATE_TEST_SUITE_P(Catalogue, VideoFormatTest, ::testing::Values(
    TFormatCase{"PAL", "Auto", 4, 0, 0, 0, 0, 0, 0, "PAL 25p", "768x576"},
    TFormatCase{"PAL", "25p", 4, 0, 0, 0, 0, 0, 0, "PAL 25p", "768x576"},
    TFormatCase{"PAL", "29.97p", 6, 0, 0, 0, 0, 0, 0, "?", ""},
    TFormatCase{"576", "Auto", 6, 0, 0, 0, 0, 0, 0, "?", ""},
    TFormatCase{"NTSC", "Auto", 1, 0, 0, 0, 0, 0, 0, "NTSC 29.97p", "720x486"},
    TFormatCase{"NTSC", "29.97p", 1, 0, 0, 0, 0, 0, 0, "NTSC 29.97p", "720x486"},
    TFormatCase{"NTSC", "23.98p", 2, 0, 0, 0, 0, 0, 0, "NTSC 23.98p", "720x486"},
    TFormatCase{"NTSC_16x9", "60i", 3, 0, 0, 0, 0, 0, 0, "NTSC 16x9", "720x486"},
    TFormatCase{"240", "29.97p", 0, 426, 240, 29, 0, 16, 9, "240 29.97p", ""},
    TFormatCase{"240", "Auto", 0, 426, 240, 30, 0, 16, 9, "240 30p", ""},
    TFormatCase{"360", "25p", 0, 640, 360, 25, 0, 16, 9, "360 25p", ""},
    TFormatCase{"480", "50i", 0, 854, 480, 50, 0, 16, 9, "480 50i", ""},
    TFormatCase{"480", "", 0, 854, 480, 30, 0, 16, 9, "480 30p", ""},
    TFormatCase{"720inv", "Auto", 0, 720, 1280, 30, 0, 9, 16, "720 Inv", ""},
    TFormatCase{"720INV", "25", 0, 720, 1280, 25, 0, 9, 16, "720 Inv", ""},
    TFormatCase{"1080Inv", "30p", 0, 1080, 1920, 30, 0, 9, 16, "1080 Inv", ""},
    TFormatCase{"720", "30p", 0, 1280, 720, 30, 0, 16, 9, "720 30p", ""},
    TFormatCase{"720", "29.97p", 0, 1280, 720, 29.97, 0, 16, 9, "720 29.97p", ""},
    TFormatCase{"720", "25p", 0, 1280, 720, 25, 0, 16, 9, "720 25p", ""},
    TFormatCase{"720", "Auto", 6, 0, 0, 0, 0, 0, 0, "720 Auto", ""},
    TFormatCase{"720", "59.94p", 7, 0, 0, 0, 0, 0, 0, "720 59.94p", ""},
    TFormatCase{"720", "59p", 7, 0, 0, 0, 0, 0, 0, "720 59p", ""},
    TFormatCase{"720", "60p", 8, 0, 0, 0, 0, 0, 0, "720 60p", ""},
    TFormatCase{"720", "", 6, 0, 0, 0, 0, 0, 0, "720 50p", ""},
    TFormatCase{"1080", "Auto", 13, 0, 0, 0, 0, 0, 0, "1080 Auto", "1920x1080"},
    TFormatCase{"1080", "", 13, 0, 0, 0, 0, 0, 0, "1080 30p", "1920x1080"},
    TFormatCase{"1080", "23.98p", 9, 0, 0, 0, 0, 0, 0, "1080 23.98p", "1920x1080"},
    TFormatCase{"1080", "50i", 14, 0, 0, 0, 0, 0, 0, "1080 50i", "1920x1080"},
    TFormatCase{"1080", "59.94i", 15, 0, 0, 0, 0, 0, 0, "1080 59.94i", "1920x1080"},
    TFormatCase{"1080", "60p", 19, 0, 0, 0, 0, 0, 0, "1080 60p", "1920x1080"},
    TFormatCase{"1440", "50p", 0, 2560, 1440, 50, 0, 16, 9, "1440 50p", ""},
    TFormatCase{"1440", "50i", 0, 2560, 1440, 50, 1, 16, 9, "1440 50i", ""},
    TFormatCase{"1440", "Auto", 0, 2560, 1440, 30, 0, 16, 9, "1440 30p", ""},
    TFormatCase{"1440", "59.94p", 0, 2560, 1440, 59.94, 0, 16, 9, "1440 59.94p", ""},
    TFormatCase{"1440", "29.97i", 0, 2560, 1440, 29.97, 1, 16, 9, "1440 29.97i", ""},
    TFormatCase{"1440", "59,94p", 0, 2560, 1440, 30, 0, 16, 9, "1440 59,94p", ""},
    TFormatCase{"2K", "", 28, 0, 0, 0, 0, 0, 0, "2K 25p", "2048x1556"},
    TFormatCase{"2K", "23.98p", 26, 0, 0, 0, 0, 0, 0, "2K 23.98p", "2048x1556"},
    TFormatCase{"2K", "24p", 27, 0, 0, 0, 0, 0, 0, "2K 24p", "2048x1556"},
    TFormatCase{"2K DCI", "", 25, 0, 0, 0, 0, 0, 0, "2K DCI 60p", "2048x1080"},
    TFormatCase{"2K DCI", "24p", 21, 0, 0, 0, 0, 0, 0, "2K DCI 24p", "2048x1080"},
    TFormatCase{"2K DCI", "50p", 23, 0, 0, 0, 0, 0, 0, "2K DCI 50p", "2048x1080"},
    TFormatCase{"4K", "25p", 40, 0, 0, 0, 0, 0, 0, "4K 25p", "3840x2160"},
    TFormatCase{"4K", "", 40, 0, 0, 0, 0, 0, 0, "4K 50p", "3840x2160"}));

TEST_F(TBroadcastFormat, FormatOutsideTheCatalogueIsLoggedOnce)
{
    // The refused pairs cover an unknown name ("576"), a known name with a rate it does not have
    // ("PAL" at "29.97p") and an empty name. The last two rows are catalogue formats and must log
    // nothing of the kind.
    struct TCase { std::string format, frame; bool logged; };
    const TCase cases[] = {
        {"576", "Auto", true}, {"PAL", "29.97p", true}, {"", "30p", true}, {"1080", "30p", false}, {"720", "Auto", false},
    };
    for (const TCase& c : cases) {
        // The loop shares one fixture, so lines of the case before would otherwise be counted
        // again.
        log.lines.clear();
        params.m_sFormatoOut = c.format;
        settings.m_sFrame = c.frame;
        broadcast.SelectVideoFormat();
        // The expected line quotes both inputs, as in: Out format not in the catalogue: "576" at
        // "Auto". Exactly one such line is wanted for a single call, so a second one fails as
        // well.
        EXPECT_EQ(log.Count("Out format not in the catalogue: \"" + c.format + "\" at \"" + c.frame + "\""),
                  c.logged ? 1 : 0) << c.format << " " << c.frame;
    }
}

TEST_F(TBroadcastFormat, EndTimePrefixesTheFormatLabel)
{
    params.m_sFormatoOut = "1080";
    settings.m_sFrame = "30p";
    // The other tests leave this field at its default and expect labels without a time in front.
    params.m_dFinishAirlume = EncodeDateTime(2021, 7, 30, 21, 0, 0);
    broadcast.SelectVideoFormat();
    // The expected time is made by the same FormatDateTime call on the same value, so the test
    // pins the place of the prefix and the single space after it, not how a time is written.
    EXPECT_EQ(view.Text(TLabel::FinishOutFormat), FormatDateTime("hh:nn:ss", params.m_dFinishAirlume) + " 1080 30p");
}

TEST(VideoFormat, DerivedAudioCaptureRate)
{
    // A rate in frame replaces the loaded text and gets two decimals with its letter kept: "25p"
    // turns "23.98i" into "25.00p". "Auto" leaves the loaded text alone, while an empty frame
    // still replaces it, with ".00".
    struct TCase { std::string frame, loaded, expected; };
    const TCase cases[] = {
        {"25p", "23.98i", "25.00p"}, {"50i", "23.98i", "50.00i"}, {"29.97p", "x", "29.97p"},
        {"Auto", "23.98i", "23.98i"}, {"", "23.98i", ".00"},
    };
    TPublisherSettings settings;
    for (const TCase& c : cases) {
        settings.m_sFrame = c.frame;
        // Set again for each case because DeriveAudioCaptureRate writes its result into this same
        // field; the "Auto" case would otherwise read back the result of the case before.
        settings.m_sExternalVideoDevForAudioCaptureFPS = c.loaded;
        DeriveAudioCaptureRate(settings);
        EXPECT_EQ(settings.m_sExternalVideoDevForAudioCaptureFPS, c.expected) << c.frame;
    }
}

} // namespace
