/*
 * Drives the status reporter by hand against a prepared runtime form and checks what reaches the
 * view, the log and the status file. Each test prepares an instance, plants figures in the test
 * writer, the pump or the recovery object, then calls one reporter method and reads the result
 * back. UpdateStreamProps turns writer statistics into gauges and text, UpdateNoSignal follows the
 * pump's counter, and ThreadStatusExecute runs one whole cycle. The fixture's clock is moved
 * explicitly, and checks that run as background tasks have to be waited for before the log is
 * read.
 */
#include "support/RuntimeFixture.h"

#include "diagnostics/Connection.h"
#include "support/SilentProbePage.h"
#include "support/Requirement.h"

namespace {

class StatusTest : public TRuntimeTest {
protected:
    // Call this after Prepare, because it needs the current writer. The static cast is valid only
    // while that writer is a TTestWriter. The values are stored as text under the writer's own
    // mutex, so that a reader taking the same lock sees one consistent set.
    void SetStats(TfrmAirlume& f, int64_t frames, int64_t breaks, int64_t drops)
    {
        auto writer = std::static_pointer_cast<TTestWriter>(f.Broadcast().CurrentWriter());
        std::lock_guard lock(writer->mutex);
        writer->attributes["stat::frames_in"] = std::to_string(frames);
        writer->attributes["stat::breaks_in"] = std::to_string(breaks);
        writer->attributes["stat::buffers_overflow"] = std::to_string(drops);
        writer->attributes["stat::buffered"] = "7";
    }
};

TEST_F(StatusTest, GaugeWidthsColoursAndLevels)
{
    struct TCase { int64_t frames, breaks, drops; std::string encodingText; int encodingWidth; int level;
                   std::string dropText; int dropWidth; uint32_t dropColour; };
    // The percentage and the width are each cut from the unrounded ratio of a 65-wide gauge. With
    // 615 breaks in 10000 frames the ratio is 0.9385, giving the text 93% and the width 61
    // (61.0025 cut), still level 1; taking the width from 93% would give 60 and level 2. More
    // breaks than frames go negative: 250 in 100 gives -150% and -97.5, cut towards zero to -97.
    const TCase cases[] = {
        {1000, 20, 0, "98%", 63, 1, "100%", 65, 0x009B00},
        {100, 30, 0, "70%", 45, 3, "100%", 65, 0x009B00},
        {10000, 600, 2300, "94%", 61, 1, "77%", 50, 0xFFFF00},
        {10000, 615, 5000, "93%", 61, 1, "50%", 32, 0xFF0000},
        {10000, 2300, 0, "77%", 50, 2, "100%", 65, 0x009B00},
        {100, 250, 0, "-150%", -97, 3, "100%", 65, 0x009B00},
    };
    for (const TCase& c : cases) {
        TfrmAirlume& f = Prepare(5);
        f.RestoreFromTray();
        SetStats(f, c.frames, c.breaks, c.drops);
        f.Reporter().UpdateStreamProps();
        EXPECT_EQ(f.View().Text(TLabel::PercentualEncoding), c.encodingText) << c.frames << "/" << c.breaks;
        EXPECT_EQ(f.View().Gauge(0).width, c.encodingWidth) << c.frames << "/" << c.breaks;
        // The expected colour comes from the same function the reporter offers;
        // ProgressLevelsByWidth checks its thresholds against fixed values.
        EXPECT_EQ(f.View().Gauge(0).color, TStatusReporter::ProgressColor(c.encodingWidth));
        EXPECT_EQ(f.View().EncodingLevel(), c.level) << c.frames << "/" << c.breaks;
        EXPECT_EQ(f.View().Text(TLabel::PercentualFramesDrop), c.dropText);
        EXPECT_EQ(f.View().Gauge(1).width, c.dropWidth);
        EXPECT_EQ(f.View().Gauge(1).color, c.dropColour);
        // Each row needs a fresh instance, since the reporter keeps baselines and a time limit
        // between calls. gtest calls TearDown once more after the test, so it has to tolerate a
        // repeated call.
        TearDown();
    }
}

TEST_F(StatusTest, ProgressLevelsByWidth)
{
    struct TCase { int width, level; uint32_t colour; };
    // The rows sit on both sides of each boundary: 61 and above is level 1, 50 to 60 is level 2,
    // and anything below 50, zero and negative widths included, is level 3.
    const TCase cases[] = {{65, 1, 0x009B00}, {61, 1, 0x009B00}, {60, 2, 0xFFFF00}, {50, 2, 0xFFFF00},
                           {49, 3, 0xFF0000}, {0, 3, 0xFF0000},   {-20, 3, 0xFF0000}};
    for (const TCase& c : cases) {
        EXPECT_EQ(TStatusReporter::ProgressLevel(c.width), c.level) << c.width;
        EXPECT_EQ(TStatusReporter::ProgressColor(c.width), c.colour) << c.width;
    }
}

// RestoreFromTray is left out here, so the gauge and its text stay untouched. The level must still
// be computed, from 30 breaks in 100 frames: width 45, hence level 3.
TEST_F(StatusTest, HiddenWindowKeepsGaugesButUpdatesTheLevel)
{
    TfrmAirlume& f = Prepare(5);
    SetStats(f, 100, 30, 0);
    f.Reporter().UpdateStreamProps();
    EXPECT_EQ(f.View().Text(TLabel::PercentualEncoding), "");
    EXPECT_EQ(f.View().Gauge(0).width, 0);
    EXPECT_EQ(f.View().EncodingLevel(), 3);
}

TEST_F(StatusTest, GaugesWaitTwoSecondsAndSkipAShrinkingCount)
{
    TfrmAirlume& f = Prepare(5);
    f.RestoreFromTray();
    SetStats(f, 1000, 20, 0);
    f.Reporter().UpdateStreamProps();
    EXPECT_EQ(f.View().Text(TLabel::PercentualEncoding), "98%");
    // These counts would give a far lower percentage, so an unchanged 98% shows that the call one
    // second later computed nothing.
    SetStats(f, 2000, 1000, 0);
    clock.AdvanceSeconds(1);
    f.Reporter().UpdateStreamProps();
    EXPECT_EQ(f.View().Text(TLabel::PercentualEncoding), "98%") << "at most one computation every two seconds";
    SetStats(f, 500, 1000, 0);  // a new writer counting from scratch
    // The two-second limit has now passed, so only the frame count falling from 1000 to 500 can
    // hold the gauge back. The baseline must still move to 500, or later differences would be
    // taken from the old writer's total.
    clock.AdvanceSeconds(2.5);
    f.Reporter().UpdateStreamProps();
    EXPECT_EQ(f.View().Text(TLabel::PercentualEncoding), "98%");
    EXPECT_EQ(f.Reporter().m_iLastTotal.load(), 500) << "the baselines take the lower counts";
}

TEST_F(StatusTest, StatusLinesShowTheStatisticsAsRead)
{
    TfrmAirlume& f = Prepare(5);
    {
        auto writer = std::static_pointer_cast<TTestWriter>(f.Broadcast().CurrentWriter());
        std::lock_guard lock(writer->mutex);
        writer->attributes["stat::frames_in"] = "1234";
        // A value that is not a number has to reach the status line unchanged instead of being
        // parsed.
        writer->attributes["stat::breaks_in"] = "n/a";
        writer->attributes["stat::buffers_overflow"] = "3";
        writer->attributes["stat::buffered"] = "12";
    }
    f.Reporter().m_iGlobalNoSignal = 2;
    f.Pump().m_iNilFramesCounter = 9;
    f.Recovery().m_iSoftRestarts = 4;
    f.Reporter().UpdateStreamProps();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the text after the bracket is left open.
    EXPECT_EQ(f.View().Text(TLabel::Status2).rfind("Frames: 1234 Breaks: n/a Drops: 3 No Signal: 2 Buffer: 12 (", 0), 0u);
    EXPECT_EQ(f.View().Text(TLabel::Status3), "Thread Breaks: 9 Restarts: 4");
}

TEST_F(StatusTest, NoSignalBadgeAndSinkReselection)
{
    TfrmAirlume& f = Prepare(5);
    f.Pump().m_bInitReaderPPP = false;
    struct TStep { int counter; bool visible; int appearances; bool reselect; };
    // The badge shows from a counter of 6, and an appearance is counted only when it goes from
    // hidden to visible: 6, 40 and 51 count once, and 6 after the reset to 0 counts again.
    // Reselection is not yet requested at 40 but is at 51.
    const TStep steps[] = {{5, false, 0, false}, {6, true, 1, false}, {40, true, 1, false}, {51, true, 1, true},
                           {0, false, 1, false}, {6, true, 2, false}};
    for (const TStep& s : steps) {
        // Clearing the flag before each step makes the expectation describe that step alone, not a
        // request left by an earlier one.
        f.Pump().m_bInitReaderPPP = false;
        f.Pump().m_iCounterNoSignal = s.counter;
        f.Reporter().UpdateNoSignal();
        EXPECT_EQ(f.View().NoSignalVisible(), s.visible) << s.counter;
        EXPECT_EQ(f.Reporter().m_iGlobalNoSignal.load(), s.appearances) << s.counter;
        EXPECT_EQ(f.Pump().m_bInitReaderPPP.load(), s.reselect) << s.counter;
    }
}

TEST_F(StatusTest, StatusFileHasSevenLinesAndIsReplacedWhole)
{
    TfrmAirlume& f = Prepare(12);
    f.Params().m_sTipo = "YOUTUBE";
    // The formats are fixed here so that the expected text does not depend on the machine's
    // locale.
    f.Reporter().StatusFile().m_oFmt.ShortDateFormat = "yyyy-mm-dd";
    f.Reporter().StatusFile().m_oFmt.DateSeparator = '-';
    f.Reporter().StatusFile().m_oFmt.LongTimeFormat = "hh:nn:ss";
    f.Reporter().StatusFile().m_oFmt.TimeSeparator = ':';
    f.View().SetText(TLabel::TempoAtivo, "00:01:02");
    f.View().SetEncodingLevel(2);
    clock.Set(EncodeDateTime(2026, 12, 11, 16, 47, 49));
    f.Reporter().WriteStatusFile("OK");
    clock.Set(EncodeDateTime(2026, 12, 12));
    // The second write must leave seven lines, not fourteen, which shows that it replaces the
    // first.
    f.Reporter().WriteStatusFile("ERRO");
    std::string content = StatusFile(12);
    std::vector<std::string> lines;
    // A line counts only when it ends in CR LF, so an unterminated tail would be missed by the
    // count of seven.
    for (size_t start = 0, end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(content.substr(start, end - start));
    ASSERT_EQ(lines.size(), 7u) << content;
    EXPECT_EQ(lines[0], "2026-12-12") << "exactly at midnight the time is left out";
    EXPECT_EQ(lines[1], "ERRO");
    EXPECT_EQ(lines[2], std::to_string(getpid()));
    EXPECT_EQ(lines[4], "YOUTUBE");
    EXPECT_EQ(lines[5], "00:01:02");
    EXPECT_EQ(lines[6], "2");
    clock.Set(EncodeDateTime(2026, 12, 11, 16, 47, 49));
    f.Reporter().WriteStatusFile("OK");
    EXPECT_EQ(StatusFile(12).substr(0, 21), "2026-12-11 16:47:49\r\n");
}

TEST_F(StatusTest, StatusFileInAFolderThatCannotBeWrittenIsLogged)
{
    TfrmAirlume& f = Prepare(3);
    CriarDiretorio(ConfigFolder() + "Publisher3.dat");  // the name is taken by a folder
    f.Reporter().WriteStatusFile("OK");
    EXPECT_TRUE(LogHas(3, " GST - Error: "));
}

TEST_F(StatusTest, ConnectionIsTestedEveryTenthCycleAboveInstanceZero)
{
    setenv("AIRLUME_CONNECTION_CHECK_URL", "http://127.0.0.1:9/", 1);
    struct TCase { int instance; int cycles; bool logged; };
    const bool canReachProbe = HasActiveNetworkInterface();
    // Nine cycles are one short of a check, and instance 0 is not checked even at ten. Without an
    // active network interface the probe page is not asked, so no drop may be expected on such a
    // machine.
    for (TCase c : {TCase{5, 9, false}, TCase{0, 10, false}, TCase{5, 10, canReachProbe},
                    TCase{91, 10, canReachProbe}}) {
        TfrmAirlume& f = Prepare(c.instance, c.instance == 0 || c.instance > 90 ? dir.File("rec") : "rtmp://127.0.0.1/live/key");
        for (int i = 0; i < c.cycles; ++i)
            f.Reporter().ThreadStatusExecute(f.Reporter().ThreadStatus);
        // The check runs as a task beside the cycle, so its log line is certain only after the
        // tasks have ended.
        f.WaitForTasks(10000);
        EXPECT_EQ(LogHas(c.instance, "Internet/Network connection drop detected!"), c.logged) << c.instance;
        TearDown();
    }
}

TEST_F(StatusTest, ConnectionCheckRunsBesideTheCycleOneAtATime)
{
    AIRLUME_REQUIRE(HasActiveNetworkInterface(), "a network interface up (else the check never asks the probe page)");
    TSilentProbePage page;
    ASSERT_TRUE(page.Ready());
    setenv("AIRLUME_CONNECTION_CHECK_URL", page.Url().c_str(), 1);
    TfrmAirlume& f = Prepare(5);
    // The cycle that checks returns while the probe page has said nothing yet.
    for (int i = 0; i < 10; ++i)
        f.Reporter().ThreadStatusExecute(f.Reporter().ThreadStatus);
    ASSERT_EQ(page.Take(10000), 1u) << "the check asked the probe page";
    // The cycle's other work, here the running time, was done although the check is still pending.
    EXPECT_TRUE(f.View().Text(TLabel::TempoAtivo).size() > 0);
    // The next tenth cycle finds the check still waiting and starts no other.
    for (int i = 0; i < 10; ++i)
        f.Reporter().ThreadStatusExecute(f.Reporter().ThreadStatus);
    // The count still stands at the one request from before, so the pending check kept a second
    // from starting.
    EXPECT_EQ(page.Take(300), 1u);
    std::ifstream early(LogFilePath("5"), std::ios::binary);
    const std::string logSoFar((std::istreambuf_iterator<char>(early)), {});
    EXPECT_EQ(logSoFar.find("Internet/Network connection drop detected!"), std::string::npos);
    // Cutting the connection ends the pending check as a failure, and that must be logged exactly
    // once; until then the log held no drop.
    page.HangUp();
    f.WaitForTasks(10000);
    EXPECT_EQ(CountInLog(5, "Internet/Network connection drop detected!"), 1);
}

} // namespace
