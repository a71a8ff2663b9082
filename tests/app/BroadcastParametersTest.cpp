/*
 * Exercises how the publisher form turns its command line into state. Most tests build a parameter
 * list with Params, hand it to MakeForm, call LoadBroadcastParameters and then check the parsed
 * parameters, timers, caption, log or status file. ParseEndTime is tested directly as a static
 * function, and ShowServiceIcon from values set by hand. Tests that make several forms call
 * TearDown between them, and references to a form are not used after that. Logs and status files
 * lie outside the form, so table tests that read them delete them before the next case.
 */
#include "support/FormFixture.h"

namespace {

// Stands in for a usable configuration wherever its content is not under test. It must stay
// non-empty, since an empty configuration ends the broadcast at once.
const std::string kConfig = "format='mp4' video::codec='libx264'";

// Builds a complete command line, so a test names just the arguments it changes. The order is the
// contract with the form: fbMode sits at index 7, extra at 8 and end at 9, counted from 0.
std::vector<std::string> Params(std::string instance, std::string dest = "rtmp://127.0.0.1/live/key",
                                std::string config = kConfig, std::string sink = "test pattern",
                                std::string tipo = "OTHER", std::string format = "720",
                                std::string frame = "30p", std::string fbMode = "", std::string extra = "",
                                std::string end = "")
{
    return {instance, dest, config, sink, tipo, format, frame, fbMode, extra, end};
}

TEST_F(TFormTest, InstanceNumberIsDecimalOr99)
{
    struct TCase { std::string text; int instance; };
    // The whole text must be a number: "7x" gives 99, not 7. A negative number such as "-3" is
    // kept as it is.
    const TCase cases[] = {{"0", 0}, {"5", 5}, {"12", 12}, {"-3", -3}, {"", 99}, {"abc", 99}, {"7x", 99}};
    for (const TCase& c : cases) {
        // Instance 0 records, so its destination must be a folder of the test's own.
        TfrmAirlume& f = MakeForm(Params(c.text, dir.File("rec")));
        f.LoadBroadcastParameters();
        EXPECT_EQ(f.Params().m_iInstance, c.instance) << c.text;
        TearDown();
    }
}

TEST_F(TFormTest, ExtraParametersAreIgnoredOnlyWhenBlankOrIgnore)
{
    struct TCase { std::string given, expected; };
    // Trimming serves only to recognise a blank or a lower-case "(ignore)". Other text keeps its
    // own spaces and gains one in front, so " -r 30 " becomes "  -r 30 " with two leading spaces.
    const TCase cases[] = {
        {" (ignore) ", ""}, {"(ignore)", ""}, {"", ""}, {" \t", ""},
        {"-r 30", " -r 30"}, {" -r 30 ", "  -r 30 "}, {"(IGNORE)", " (IGNORE)"},
    };
    for (const TCase& c : cases) {
        TfrmAirlume& f = MakeForm(Params("5", "rtmp://127.0.0.1/live/key", kConfig, "test pattern", "OTHER",
                                         "720", "30p", "", c.given));
        f.LoadBroadcastParameters();
        EXPECT_EQ(f.Params().m_sExtraParams, c.expected) << "[" << c.given << "]";
        TearDown();
    }
}

TEST_F(TFormTest, ParseEndTimeReadsYearMonthDayAndOptionalTime)
{
    struct TCase { std::string text; TDateTime expected; };
    // Zero is the result for text that cannot be read. That covers a day missing from the calendar
    // (30 February), hour 25, day-first order and stray bytes after a good date; a missing time
    // means midnight, and missing seconds mean zero.
    const TCase cases[] = {
        {"2021-07-30 21:00:00", EncodeDateTime(2021, 7, 30, 21, 0, 0)},
        {"2021-07-30", EncodeDateTime(2021, 7, 30)},
        {"2021-7-3 8:05", EncodeDateTime(2021, 7, 3, 8, 5, 0)},
        {"2021-02-30 10:00:00", 0},
        {"30/07/2021 21:00:00", 0},
        {"2021-07-30 25:00:00", 0},
        {"tomorrow", 0},
        {"", 0},
        {std::string("2021-07-30\x01\xff"), 0},
    };
    for (const TCase& c : cases)
        EXPECT_DOUBLE_EQ(TfrmAirlume::ParseEndTime(c.text), c.expected) << c.text;
}

TEST_F(TFormTest, ParseEndTimeGivesShortYearsTheCurrentCentury)
{
    struct TCase { std::string text; int nowYear; TDateTime expected; };
    // One- and two-digit years take the century of the second argument: 26 gives 2026 when now is
    // 2026, but 2126 when now is 2101. The rule goes by digits, not value, so "026" stays year 26.
    // An impossible date still gives 0 after the century is added.
    const TCase cases[] = {
        {"26-12-31 23:00:00", 2026, EncodeDateTime(2026, 12, 31, 23, 0, 0)},
        {"99-01-02", 2026, EncodeDateTime(2099, 1, 2)},
        {"7-03-04 05:06", 2026, EncodeDateTime(2007, 3, 4, 5, 6, 0)},
        {"26-12-31 23:00:00", 2101, EncodeDateTime(2126, 12, 31, 23, 0, 0)},
        {"2026-12-31 23:00:00", 2101, EncodeDateTime(2026, 12, 31, 23, 0, 0)},
        {"026-12-31", 2026, EncodeDateTime(26, 12, 31)},
        {"26-02-30", 2026, 0},
    };
    for (const TCase& c : cases)
        EXPECT_DOUBLE_EQ(TfrmAirlume::ParseEndTime(c.text, EncodeDateTime(c.nowYear, 6, 1)), c.expected) << c.text;
}

TEST_F(TFormTest, EndTimeIsLoggedAndArmsTheEndTimer)
{
    TfrmAirlume& f = MakeForm(Params("5", "rtmp://127.0.0.1/live/key", kConfig, "test pattern", "OTHER", "720",
                                     "30p", "", "", "2021-07-30 21:00:00"));
    f.LoadBroadcastParameters();
    // The end given is already in the past, and the timer must be armed all the same.
    EXPECT_TRUE(f.EndTimerOn());
    EXPECT_TRUE(LogHas(5, "Airlume end param: " +
                              FormatDateTime("dd/mm/yyyy - hh:nn:ss", EncodeDateTime(2021, 7, 30, 21, 0, 0))));
}

TEST_F(TFormTest, UnreadableEndTimeMeansNoScheduledEnd)
{
    TfrmAirlume& f = MakeForm(Params("5", "rtmp://127.0.0.1/live/key", kConfig, "test pattern", "OTHER", "720",
                                     "30p", "", "", "soon"));
    f.LoadBroadcastParameters();
    EXPECT_FALSE(f.EndTimerOn());
    EXPECT_EQ(f.Params().m_dFinishAirlume, 0);
    // The colon matters: the line for unreadable text also starts with "Airlume end param", but
    // goes on with "not read", so this search does not match it.
    EXPECT_FALSE(LogHas(5, "Airlume end param: "));
    EXPECT_EQ(CountInLog(5, "Airlume end param not read, no scheduled end: soon"), 1);
}

TEST_F(TFormTest, FacebookEndModeFromParameterEight)
{
    struct TCase { std::string tipo, mode; bool forceDelete; std::string line; };
    // Both the type and the mode are compared with case. "delete" under FACEBOOK therefore falls
    // back to ending the video, and "facebook" is not taken as Facebook at all. An empty line
    // means that neither message may appear.
    const TCase cases[] = {
        {"FACEBOOK", "DELETE", true, "Delete Video from Facebook Param"},
        {"FACEBOOK", "delete", false, "End Video from Facebook Param"},
        {"FACEBOOK", "", false, "End Video from Facebook Param"},
        {"facebook", "DELETE", false, ""},
        {"YOUTUBE", "DELETE", false, ""},
    };
    for (const TCase& c : cases) {
        TfrmAirlume& f = MakeForm(Params("7", "rtmp://127.0.0.1/live/key", kConfig, "test pattern", c.tipo, "720",
                                         "30p", c.mode));
        f.LoadBroadcastParameters();
        EXPECT_EQ(f.Params().m_bForceDelete.load(), c.forceDelete) << c.tipo << " " << c.mode;
        std::string log = Log(7);
        if (c.line.empty()) {
            // "Facebook Param" is common to both messages, so one search rules out both.
            EXPECT_EQ(log.find("Facebook Param"), std::string::npos);
        } else {
            EXPECT_NE(log.find(c.line), std::string::npos) << c.tipo << " " << c.mode;
        }
        TearDown();
        // All cases log under instance 7. Without this, the lines from the FACEBOOK cases would
        // still be there when the "facebook" case checks that none exist.
        std::remove(LogFilePath("7").c_str());
    }
}

TEST_F(TFormTest, MissingEssentialsEndTheBroadcastAtOnce)
{
    struct TCase { std::vector<std::string> params; };
    // In turn: no parameters at all, no destination, no configuration, no sink, and instance 99,
    // which counts as missing even when the rest is complete.
    const TCase cases[] = {
        {{}},
        {Params("5", "")},
        {Params("5", "rtmp://127.0.0.1/live/key", "")},
        {Params("5", "rtmp://127.0.0.1/live/key", kConfig, "")},
        {Params("99")},
    };
    for (const TCase& c : cases) {
        TfrmAirlume& f = MakeForm(c.params);
        f.LoadBroadcastParameters();
        // The path is built after loading because the instance comes from it: 99 for the empty
        // list and for "99", 5 for the others.
        const std::string statusFile = ConfigFolder() + "Publisher" + std::to_string(f.Params().m_iInstance) + ".dat";
        // The error must outlast this later "OK", or whoever reads the status file would miss the
        // failed start.
        f.Reporter().WriteStatusFile("OK");  // the start-up's own heartbeat, which follows
        std::ifstream in(statusFile, std::ios::binary);
        const std::string status((std::istreambuf_iterator<char>(in)), {});
        // Looks for ERRO as a full line between CR LF pairs; the file is opened in binary mode so
        // that these bytes arrive unchanged.
        EXPECT_NE(status.find("\r\nERRO\r\n"), std::string::npos) << status;
        std::remove(statusFile.c_str());
        EXPECT_TRUE(f.ApplicationTerminateRequested());
        EXPECT_TRUE(f.ForceTimerOn());
        EXPECT_FALSE(f.Pump().ThreadProgram.Enabled());
        // rfind with position 0 tests for a prefix, as the tail of the caption differs between
        // cases.
        EXPECT_EQ(f.View().Text(TLabel::Caption).rfind("AmbreloTech Airlume - Stream: ", 0), 0u);
        TearDown();
    }
}

TEST_F(TFormTest, NoParametersGiveAnEmptyCaptionTail)
{
    TfrmAirlume& f = MakeForm({});
    f.LoadBroadcastParameters();
    EXPECT_EQ(f.Params().m_iInstance, 99);
    EXPECT_EQ(f.View().Text(TLabel::Caption), "AmbreloTech Airlume - Stream: ");
}

TEST_F(TFormTest, ServiceIconFollowsInstanceAndType)
{
    struct TCase { std::string instance, tipo; bool record, face, youtube, streaming; };
    // Record depends on instance 0 alone, so instance 0 with FACEBOOK shows two icons. Streaming
    // appears when none of the other three applies, which includes the lower-case "facebook".
    const TCase cases[] = {
        {"0", "OTHER", true, false, false, false},    {"5", "FACEBOOK", false, true, false, false},
        {"0", "FACEBOOK", true, true, false, false},   {"5", "YOUTUBE", false, false, true, false},
        {"5", "facebook", false, false, false, true},  {"91", "OTHER", false, false, false, true},
    };
    for (const TCase& c : cases) {
        TfrmAirlume& f = MakeForm(Params(c.instance, "/tmp", kConfig, "test pattern", c.tipo));
        // Instance and type are set directly, since LoadBroadcastParameters is not called here and
        // ShowServiceIcon reads them from Params().
        f.Params().m_iInstance = std::stoi(c.instance);
        f.Params().m_sTipo = c.tipo;
        f.ShowServiceIcon();
        EXPECT_EQ(f.View().IconVisible(TIcon::Record), c.record) << c.instance << c.tipo;
        EXPECT_EQ(f.View().IconVisible(TIcon::Face), c.face) << c.instance << c.tipo;
        EXPECT_EQ(f.View().IconVisible(TIcon::Youtube), c.youtube) << c.instance << c.tipo;
        EXPECT_EQ(f.View().IconVisible(TIcon::Streaming), c.streaming) << c.instance << c.tipo;
        TearDown();
    }
}

TEST_F(TFormTest, FrameRateParameterReplacesTheStoredSettingOnlyWhenGiven)
{
    TfrmAirlume& f = MakeForm(Params("5", "rtmp://127.0.0.1/live/key", kConfig, "test pattern", "OTHER", "1080", ""));
    // Set before loading, in place of a stored value: an empty parameter must leave "25p", while
    // "60p" in the second form must replace it.
    f.Settings().m_sFrame = "25p";
    f.LoadBroadcastParameters();
    EXPECT_EQ(f.Settings().m_sFrame, "25p");
    TearDown();
    TfrmAirlume& g = MakeForm(Params("5", "rtmp://127.0.0.1/live/key", kConfig, "test pattern", "OTHER", "1080", "60p"));
    g.Settings().m_sFrame = "25p";
    g.LoadBroadcastParameters();
    EXPECT_EQ(g.Settings().m_sFrame, "60p");
}

TEST_F(TFormTest, HostileCommandLinesDoNotCrash)
{
    // Thirty entries are three times what Params supplies, so the surplus has to be tolerated too.
    // Entry 0 stays a valid number to show that the instance is still read.
    std::vector<std::string> many(30, std::string("x\x01\xfe\xff", 4));
    many[0] = "5";
    TfrmAirlume& f = MakeForm(many);
    f.LoadBroadcastParameters();
    EXPECT_EQ(f.Params().m_iInstance, 5);
    TearDown();
    // The explicit length keeps the leading zero byte; built from the literal alone, the string
    // would end there and be empty. Text like this is no number, so the instance becomes 99 and
    // the form asks to terminate.
    std::vector<std::string> binary(10, std::string("\0\x7f\x80 '\"$(rm -rf /)", 16));
    TfrmAirlume& g = MakeForm(binary);
    g.LoadBroadcastParameters();
    EXPECT_EQ(g.Params().m_iInstance, 99);
    EXPECT_TRUE(g.ApplicationTerminateRequested());
}

} // namespace
