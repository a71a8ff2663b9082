#include "support/RuntimeFixture.h"

namespace {

TEST_F(TRuntimeTest, FirstCycleSelectsTheSinkAndDeliversTheFrame)
{
    TfrmAirlume& f = Prepare(5);
    engine->ScriptRead(TReadStep::MakeFrame());
    Cycles(1);
    EXPECT_FALSE(f.Pump().m_bInitReaderPPP);
    EXPECT_TRUE(LogHas(5, "Airlume Sink Init"));
    auto selections = engine->Selections();
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0], std::make_pair(kCategorySinks, 0));
    EXPECT_EQ(Writer(1)->accepted.load(), 1);
    EXPECT_EQ(f.Broadcast().AVProps().audProps.nChannels, 2) << "the forced channel count goes into the format";
    EXPECT_EQ(engine->previewPushes.load(), 0) << "a hidden window costs the preview nothing";
}

TEST_F(TRuntimeTest, SinkNamesMatchTheLowerCasedParameterExactly)
{
    struct TCase { std::string sink; std::vector<std::string> list; int index; };
    const TCase cases[] = {
        {"Cam1", {"Cam1", "cam1"}, 1},
        {"Cam1", {"Cam1"}, -1},
        {"cam2", {"cam1", "cam2"}, 1},
        {"nothing", {}, -1},
        // Letters beyond ASCII lower by Unicode's rules, whatever the locale.
        {"CÂMERA Sul", {"CÂMERA Sul", "câmera sul"}, 1},
        {"ÉCRAN", {"écran"}, 0},
        {"ΚΆΜΕΡΑ", {"κάμερα"}, 0},
        {"Câmera", {"Câmera"}, -1},
        // A name that is no valid UTF-8 still lowers its ASCII letters.
        {"Cam\xC3", {"cam\xC3"}, 0},
    };
    TfrmAirlume& f = Prepare(5);
    for (const TCase& c : cases) {
        engine->sinks = c.list;
        f.Params().m_sSink = c.sink;
        EXPECT_EQ(f.Pump().FindSinkIndex(), c.index) << c.sink;
    }
}

TEST_F(TRuntimeTest, NoSignalFlagsCountConsecutiveFrames)
{
    TfrmAirlume& f = Prepare(5);
    engine->ScriptReads({TReadStep::MakeFrame(kFrameFlagNoSignal), TReadStep::MakeFrame(kFrameFlagNoSignal),
                         TReadStep::MakeFrame(kFrameFlagNoSignal | 0x1)});
    Cycles(3);
    EXPECT_EQ(f.Pump().m_iCounterNoSignal.load(), 3);
    engine->ScriptRead(TReadStep::MakeFrame(0));
    Cycles(1);
    EXPECT_EQ(f.Pump().m_iCounterNoSignal.load(), 0);
}

TEST_F(TRuntimeTest, ACycleWithoutFrameOrErrorIsNotAFailure)
{
    TfrmAirlume& f = Prepare(5);
    engine->ScriptRead(TReadStep::MakeNothing(), 3);
    Cycles(3);
    EXPECT_EQ(f.Pump().m_iNilFramesCounter.load(), 0);
    EXPECT_EQ(f.Pump().m_iErrorPPPCounter.load(), 0);
}

TEST_F(TRuntimeTest, FailedCyclesAreCountedInBlocksOf101)
{
    TfrmAirlume& f = Prepare(5);
    f.Pump().m_bInitReaderPPP = false;
    engine->ScriptRead(TReadStep::MakeThrow("read failed"), 100);
    Cycles(100);
    EXPECT_EQ(f.Pump().m_iErrorPPPCounter.load(), 100);
    EXPECT_FALSE(LogHas(5, " TPP100 - "));
    EXPECT_TRUE(LogHas(5, "read failed TPP0 - TVrThread ThreadProgram 0"));
    engine->ScriptRead(TReadStep::MakeThrow("read failed"));
    Cycles(1);
    EXPECT_EQ(CountInLog(5, " TPP100 - TVrThread ThreadProgram"), 1);
    EXPECT_EQ(f.Pump().m_iErrorPPPCounter.load(), 0);
    EXPECT_EQ(f.Pump().m_iTPPErrorCounter.load(), 1);
    EXPECT_EQ(f.Pump().m_iNilFramesCounter.load(), 101);

    engine->ScriptRead(TReadStep::MakeFrame());
    Cycles(1);
    EXPECT_EQ(f.Pump().m_iTPPErrorCounter.load(), 0) << "a delivered frame ends the run of failures";
    EXPECT_EQ(f.Pump().m_iNilFramesCounter.load(), 101) << "the failure total only grows";
}

TEST_F(TRuntimeTest, SinkIsReselectedAfterEachFailedCycleWhenConfigured)
{
    TfrmAirlume& f = Prepare(5);
    f.Pump().m_bInitReaderPPP = false;
    f.Settings().m_bUseSinkRestart = true;
    engine->ScriptRead(TReadStep::MakeThrow("gone"), 101);
    Cycles(101);
    EXPECT_EQ(engine->closeInputs.load(), 100) << "not on the pass that writes the TPP100 line";
    EXPECT_EQ(engine->Selections().size(), 100u);
}

TEST_F(TRuntimeTest, DeadInputInDeleteModeEndsAfterTheSixteenthBlock)
{
    TfrmAirlume& f = Prepare(5);
    f.Pump().m_bInitReaderPPP = false;
    f.Params().m_bForceDelete = true;
    f.Pump().ThreadProgram.SetEnabled(false);
    engine->ScriptRead(TReadStep::MakeThrow("gone"), 101 * 16 - 1);
    Cycles(101 * 16 - 1);
    EXPECT_FALSE(f.ApplicationTerminateRequested());
    engine->ScriptRead(TReadStep::MakeThrow("gone"));
    Cycles(1);
    f.WaitForTasks(60000);
    EXPECT_TRUE(f.ApplicationTerminateRequested());
    EXPECT_TRUE(f.ForceTimerOn());
    EXPECT_EQ(f.Pump().m_iTPPErrorCounter.load(), 0);
    EXPECT_TRUE(LogHas(5, "Sink Inactive 15 retries - Terminating to delete FB Video"));
    EXPECT_TRUE(LogHas(5, "Send finish signal..."));
}

TEST_F(TRuntimeTest, DeadInputWithoutDeleteModeKeepsTrying)
{
    TfrmAirlume& f = Prepare(5);
    f.Pump().m_bInitReaderPPP = false;
    engine->ScriptRead(TReadStep::MakeThrow("gone"), 101 * 17);
    Cycles(101 * 17);
    EXPECT_FALSE(f.ApplicationTerminateRequested());
    EXPECT_EQ(f.Pump().m_iTPPErrorCounter.load(), 17);
}

TEST_F(TRuntimeTest, PreviewGetsFramesWhileAWriterRestartRuns)
{
    TfrmAirlume& f = Prepare(5);
    f.Broadcast().m_bRestartingWriter = true;
    engine->ScriptRead(TReadStep::MakeFrame(), 2);
    Cycles(2);
    EXPECT_EQ(engine->previewPushes.load(), 2);
    EXPECT_EQ(Writer(1)->pushes.load(), 0) << "no frame reaches a writer being replaced";
}

// The refusal ladder of the frame hand-over, with a small limit.
struct TLadderCase {
    int instance;
    int refusals;
    int restartLines;      // " DWR - Streaming Restart Writer"
    int newFiles;          // "ForceNewFile: "
    bool ended;            // "OnErrorWriterProgram Event"
    bool newFileErrorLine; // " DWR - ForceNewFileError"
};

class RefusalLadderTest : public TRuntimeTest, public ::testing::WithParamInterface<TLadderCase> {};

TEST_P(RefusalLadderTest, FollowsTheLadder)
{
    const TLadderCase& c = GetParam();
    const std::string dest = c.instance == 0 || c.instance > 90 ? dir.File("rec") : "rtmp://127.0.0.1/live/key";
    TfrmAirlume& f = Prepare(c.instance, dest);
    f.Settings().m_iWriterErrorLimit = 120;
    engine->pushResult = [](TTestWriter&, int) { return M_FAIL; };
    auto frame = std::make_shared<TTestFrame>();
    for (int i = 0; i < c.refusals && !f.ApplicationTerminateRequested(); ++i)
        f.Pump().DoWriterRender(frame);
    EXPECT_EQ(CountInLog(c.instance, " DWR - Streaming Restart Writer"), c.restartLines);
    EXPECT_EQ(CountInLog(c.instance, "ForceNewFile: "), c.newFiles);
    EXPECT_EQ(LogHas(c.instance, "OnErrorWriterProgram Event"), c.ended);
    EXPECT_EQ(f.ApplicationTerminateRequested(), c.ended);
    EXPECT_EQ(LogHas(c.instance, " DWR - ForceNewFileError"), c.newFileErrorLine);
    if (c.ended) {
        EXPECT_TRUE(LogHas(c.instance, " DWR - DoWriterRender: (6)Operation aborted"));
        EXPECT_NE(StatusFile(c.instance).find("\r\nERRO\r\n"), std::string::npos);
        EXPECT_FALSE(f.Pump().ThreadProgram.Enabled());
        EXPECT_FALSE(f.Reporter().ThreadStatus.Enabled());
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalLadderTest, ::testing::Values(
    TLadderCase{0, 49, 0, 0, false, false},
    TLadderCase{0, 50, 1, 0, false, false},
    TLadderCase{0, 119, 2, 0, false, false},
    TLadderCase{0, 120, 2, 1, false, false},
    TLadderCase{0, 120 * 10, 20, 10, false, false},
    TLadderCase{0, 120 * 11, 22, 10, true, true},
    TLadderCase{5, 119, 0, 0, false, false},
    TLadderCase{5, 120, 0, 0, true, false},
    TLadderCase{95, 120, 0, 0, true, false}));

// Accepted frames clear the refusal counts only once they make a second's
// worth (30 at 30p) since the last open.
TEST_F(TRuntimeTest, ASecondOfAcceptedFramesResetsTheRefusalCounts)
{
    struct TCase { int accepted; bool reset; };
    for (TCase c : {TCase{1, false}, TCase{29, false}, TCase{30, true}}) {
        TfrmAirlume& f = Prepare(0, dir.File("rec"));
        f.Params().m_sFormatoOut = "720";
        f.Settings().m_sFrame = "30p";
        f.Broadcast().SelectVideoFormat();
        f.Settings().m_iWriterErrorLimit = 120;
        bool refuse = true;
        engine->pushResult = [&](TTestWriter&, int) { return refuse ? M_FAIL : M_OK; };
        auto frame = std::make_shared<TTestFrame>();
        for (int i = 0; i < 120 * 5 + 7; ++i)
            f.Pump().DoWriterRender(frame);
        ASSERT_EQ(f.Recovery().Ladder().Counts().newFiles, 5);
        ASSERT_EQ(f.Recovery().Ladder().Counts().refusals, 7);
        refuse = false;
        for (int i = 0; i < c.accepted; ++i)
            f.Pump().DoWriterRender(frame);
        EXPECT_EQ(f.Recovery().Ladder().Counts().newFiles, c.reset ? 0 : 5) << c.accepted;
        EXPECT_EQ(f.Recovery().Ladder().Counts().refusals, c.reset ? 0 : 7) << c.accepted;
        TearDown();
    }
}

// An output that takes the first frame after every open and then refuses (a
// format its encoders cannot take) must still run down the ladder to its end
// instead of starting a new file every 50 frames for ever.
TEST_F(TRuntimeTest, AnOutputThatFailsAfterEachFirstFrameStillEnds)
{
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    f.Settings().m_iWriterErrorLimit = 120;
    engine->pushResult = [](TTestWriter& w, int) { return w.accepted.load() < w.opens.load() ? M_OK : M_FAIL; };
    auto frame = std::make_shared<TTestFrame>();
    for (int i = 0; i < 20000 && !f.ApplicationTerminateRequested(); ++i)
        f.Pump().DoWriterRender(frame);
    EXPECT_TRUE(f.ApplicationTerminateRequested());
    EXPECT_TRUE(LogHas(0, " DWR - ForceNewFileError"));
    EXPECT_EQ(CountInLog(0, "ForceNewFile: "), 10);
}

TEST_F(TRuntimeTest, RecordingRestartsOpenNewDatedFiles)
{
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    f.Settings().m_iWriterErrorLimit = 120;
    engine->pushResult = [](TTestWriter&, int) { return M_FAIL; };
    auto frame = std::make_shared<TTestFrame>();
    for (int i = 0; i < 50; ++i)
        f.Pump().DoWriterRender(frame);
    auto writer = Writer(1);
    EXPECT_EQ(writer->opens.load(), 2);
    EXPECT_EQ(writer->closes.load(), 1);
    EXPECT_EQ(writer->lastDestination.rfind(dir.File("rec") + "/", 0), 0u);
    EXPECT_NE(writer->lastDestination.find(".avi"), std::string::npos) << "format='flv' matches no detect text";
}

} // namespace
