#include "support/RuntimeFixture.h"

#include <thread>

namespace {

class StallTest : public TRuntimeTest {
protected:
    // Status cycles run on a worker thread, as the status thread runs them, with
    // every task they start landed before the next cycle.
    void StatusCycles(int n)
    {
        std::thread worker([&] {
            for (int i = 0; i < n && !form->ApplicationTerminateRequested(); ++i) {
                form->Reporter().ThreadStatusExecute(form->Reporter().ThreadStatus);
                form->WaitForTasks(60000);
            }
        });
        worker.join();
    }

    TfrmAirlume& PrepareStalled(int instance, int64_t frozenCount, const std::string& tipo = "OTHER")
    {
        TfrmAirlume& f = Prepare(instance);
        f.Params().m_sTipo = tipo;
        f.Recovery().Ladder().SetStartedApp(clock.Now() - 60 * kOneSecond);
        f.Recovery().Ladder().SetLastFullRestart(clock.Now() - 60 * kOneSecond);
        engine->fixedFramesIn = frozenCount;
        StatusCycles(1);  // the first look takes the count as it is
        return f;
    }
};

struct TStallCase {
    int stalledCycles;
    int softRestarts;
    int fullRestarts;
    int currentSlot;
};

class StallLadderTest : public StallTest, public ::testing::WithParamInterface<TStallCase> {};

TEST_P(StallLadderTest, RestartsInOrder)
{
    const TStallCase& c = GetParam();
    TfrmAirlume& f = PrepareStalled(5, 100);
    StatusCycles(c.stalledCycles);
    EXPECT_EQ(f.Recovery().m_iSoftRestarts.load(), c.softRestarts);
    EXPECT_EQ(CountInLog(5, " SRST - Streaming Restart PORC"), c.softRestarts);
    EXPECT_EQ(CountInLog(5, " PROC Restart Writer "), c.fullRestarts);
    EXPECT_EQ(f.Broadcast().m_iIndexWriter.load(), c.currentSlot);
    EXPECT_FALSE(f.ApplicationTerminateRequested()) << "a count frozen above 50 never gives up";
}

// Spacing of 10 s after a full restart; each cycle moves the clock about a second.
INSTANTIATE_TEST_SUITE_P(FrozenCount, StallLadderTest, ::testing::Values(
    TStallCase{4, 0, 0, 1},
    TStallCase{5, 1, 0, 1},
    TStallCase{6, 1, 0, 1},
    TStallCase{9, 1, 0, 1},
    TStallCase{10, 2, 0, 1},
    TStallCase{11, 2, 0, 1},
    TStallCase{15, 2, 0, 1},
    TStallCase{16, 2, 1, 2}));

TEST_F(StallTest, LongFreezeWalksTheSlotsAndKeepsGoing)
{
    TfrmAirlume& f = PrepareStalled(5, 100);
    StatusCycles(200);
    const int full = CountInLog(5, " PROC Restart Writer ");
    EXPECT_GE(full, 6);
    EXPECT_EQ(f.Broadcast().m_iIndexWriter.load(), full % 10 + 1);
    int held = 0;
    for (int slot = 1; slot <= 10; ++slot)
        held += f.Broadcast().WriterAt(slot) != nullptr;
    EXPECT_EQ(held, 1) << "the slot left behind is released";
    EXPECT_TRUE(LogHas(5, " PROC Restart Writer 2"));
    EXPECT_FALSE(f.ApplicationTerminateRequested());
}

TEST_F(StallTest, ElevenFruitlessFullRestartsEndTheProgram)
{
    TfrmAirlume& f = PrepareStalled(5, 0);
    StatusCycles(1000);
    EXPECT_TRUE(f.ApplicationTerminateRequested());
    EXPECT_EQ(CountInLog(5, " PROC Restart Writer "), 10);
    EXPECT_TRUE(LogHas(5, "OnErrorWriterProgram Event"));
    EXPECT_TRUE(LogHas(5, " STP3 - StreamProps: Operation aborted"));
    EXPECT_NE(StatusFile(5).find("\r\nERRO\r\n"), std::string::npos);
    EXPECT_TRUE(f.ForceTimerOn());
}

TEST_F(StallTest, MovingCountClearsTheStallCounts)
{
    TfrmAirlume& f = PrepareStalled(5, 30);
    StatusCycles(8);
    EXPECT_EQ(f.Recovery().Ladder().Counts().stalledCycles, 8);
    f.Recovery().Ladder().SetFullRestarts(3);
    engine->fixedFramesIn = 40;
    StatusCycles(1);
    EXPECT_EQ(f.Recovery().Ladder().Counts().stalledCycles, 0);
    EXPECT_EQ(f.Recovery().Ladder().Counts().fullRestarts, 3) << "only a count above 50 clears the full restarts";
    engine->fixedFramesIn = 51;
    StatusCycles(1);
    EXPECT_EQ(f.Recovery().Ladder().Counts().fullRestarts, 0);
}

TEST_F(StallTest, GraceAndSpacingHoldTheCountBack)
{
    struct TCase { std::string tipo; double sinceStart, sinceRestart; bool counts; };
    // Each limit from both sides, a hundredth of a second away: 15 s of grace
    // after start-up, 10 s (20 s for FACEBOOK) after the last full restart.
    const TCase cases[] = {
        {"OTHER", 10, 60, false},     {"OTHER", 60, 5, false},      {"OTHER", 60, 12, true},
        {"OTHER", 14.99, 60, false},  {"OTHER", 15.01, 60, true},
        {"OTHER", 60, 9.99, false},   {"OTHER", 60, 10.01, true},
        {"FACEBOOK", 60, 12, false},  {"FACEBOOK", 60, 25, true},
        {"FACEBOOK", 60, 19.99, false}, {"FACEBOOK", 60, 20.01, true},
        {"FACEBOOK", 14.99, 60, false}, {"FACEBOOK", 15.01, 60, true},
    };
    for (const TCase& c : cases) {
        TfrmAirlume& f = PrepareStalled(5, 100, c.tipo);
        f.Recovery().Ladder().SetStartedApp(clock.Now() - c.sinceStart * kOneSecond);
        f.Recovery().Ladder().SetLastFullRestart(clock.Now() - c.sinceRestart * kOneSecond);
        f.Reporter().UpdateStreamProps();
        EXPECT_EQ(f.Recovery().Ladder().Counts().stalledCycles, c.counts ? 1 : 0)
            << c.tipo << " " << c.sinceStart << " s since start, " << c.sinceRestart << " s since restart";
        TearDown();
    }
}

TEST_F(StallTest, IgnoreRestartWriterSwitchesTheCheckOff)
{
    TfrmAirlume& f = PrepareStalled(5, 100);
    f.Settings().m_bIgnoreRestartWriter = true;
    StatusCycles(30);
    EXPECT_EQ(f.Recovery().m_iSoftRestarts.load(), 0);
    EXPECT_EQ(CountInLog(5, " PROC Restart Writer "), 0);
}

TEST_F(StallTest, RecordingInstanceZeroIsNeverStallChecked)
{
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    f.Recovery().Ladder().SetStartedApp(clock.Now() - 60 * kOneSecond);
    f.Recovery().Ladder().SetLastFullRestart(clock.Now() - 60 * kOneSecond);
    engine->fixedFramesIn = 100;
    StatusCycles(30);
    EXPECT_EQ(f.Recovery().m_iSoftRestarts.load(), 0);
    EXPECT_EQ(f.Recovery().Ladder().Counts().stalledCycles, 0);
}

TEST_F(StallTest, FullRestartWithoutRenewalKeepsTheSameWriter)
{
    TfrmAirlume& f = PrepareStalled(5, 100);
    f.Settings().m_bReiniciarClasses = false;
    StatusCycles(16);
    EXPECT_EQ(f.Broadcast().m_iIndexWriter.load(), 1);
    EXPECT_EQ(engine->Writers().size(), 1u);
    EXPECT_TRUE(LogHas(5, " PROC Restart Writer 1"));
    EXPECT_GE(Writer(1)->opens.load(), 4);
}

TEST_F(StallTest, TenFullRestartsWalkBackToSlotOne)
{
    TfrmAirlume& f = Prepare(5);
    for (int i = 0; i < 10; ++i) {
        std::thread([&] { f.Recovery().DoProcedimentoRestartWriter(); }).join();
        f.WaitForTasks(60000);
    }
    EXPECT_EQ(f.Broadcast().m_iIndexWriter.load(), 1);
    EXPECT_EQ(f.Broadcast().WriterAt(10), nullptr);
    EXPECT_NE(f.Broadcast().WriterAt(1), nullptr);
    EXPECT_FALSE(f.Broadcast().m_bRestartingWriter.load());
}

} // namespace
