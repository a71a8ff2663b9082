#include "support/RuntimeFixture.h"

namespace {

using FinishTest = TRuntimeTest;

TEST_F(FinishTest, HardFinishClosesTheWritersBeforeArmingTheNets)
{
    TfrmAirlume& f = Prepare(5);
    f.ThreadProgram.SetEnabled(false);
    auto writer = Writer(1);
    f.DoFinishPublisher();
    EXPECT_EQ(writer->closes.load(), 1) << "closed once, the destroy steps find it closed";
    EXPECT_EQ(exitCode.load(), 0);
    EXPECT_TRUE(f.ForceTimerOn());
    f.WaitForTasks(60000);
    EXPECT_EQ(kills.load(), 1) << "the last safety net was armed";
    EXPECT_TRUE(f.m_bRestartingWriter.load());
    EXPECT_TRUE(LogHas(5, "Airlume Shutdown"));
    EXPECT_EQ(f.WriterAt(1), nullptr) << "the slots are released";
}

TEST_F(FinishTest, ScheduledEndWaitsForItsTimeThenEndsHard)
{
    TfrmAirlume& f = Prepare(5);
    f.m_dFinishAirlume = clock.Now() + 10 * kOneSecond;
    f.TimerHorarioFinalizarTimer();
    EXPECT_EQ(exitCode.load(), -1);
    EXPECT_FALSE(LogHas(5, "Airlume ended by time: "));
    clock.AdvanceSeconds(10);
    f.TimerHorarioFinalizarTimer();
    EXPECT_EQ(exitCode.load(), 0);
    EXPECT_TRUE(LogHas(5, "Airlume ended by time: " + FormatDateTime("dd/mm/yyyy - hh:nn:ss", f.m_dFinishAirlume)));
    EXPECT_FALSE(f.EndTimerOn());
}

TEST_F(FinishTest, TerminateRequestOnInstanceZeroFinishesSoftlyOnce)
{
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    auto writer = Writer(1);
    f.HandleTerminateRequest();
    ASSERT_TRUE(ServeUntil([&] { return f.ApplicationTerminateRequested(); }));
    EXPECT_TRUE(f.m_bShutDown.load());
    EXPECT_EQ(writer->closes.load(), 1);
    EXPECT_TRUE(f.ForceTimerOn());
    EXPECT_EQ(exitCode.load(), -1) << "the soft finish leaves the end to the main loop";
    f.HandleTerminateRequest();
    EXPECT_EQ(CountInLog(0, "Airlume Terminate Signal"), 1) << "a second request during the shutdown is ignored";
}

TEST_F(FinishTest, TerminateRequestOnOtherInstancesFinishesHard)
{
    TfrmAirlume& f = Prepare(5);
    f.HandleTerminateRequest();
    EXPECT_EQ(exitCode.load(), 0);
    EXPECT_TRUE(LogHas(5, "Airlume Terminate Signal"));
    EXPECT_TRUE(LogHas(5, "Airlume Shutdown"));
}

TEST_F(FinishTest, WriterErrorFromTheStatusThreadKeepsThreadsButEnds)
{
    TfrmAirlume& f = Prepare(5);
    f.ThreadStatus.SetEnabled(false);
    std::string caught;
    std::thread([&] {
        try {
            f.OnErrorWriterProgram(true);
        } catch (const std::exception& e) {
            caught = e.what();
        }
    }).join();
    EXPECT_EQ(caught, "Operation aborted");
    EXPECT_TRUE(f.ApplicationTerminateRequested());
    EXPECT_TRUE(f.ForceTimerOn());
    EXPECT_NE(StatusFile(5).find("\r\nERRO\r\n"), std::string::npos);
    EXPECT_TRUE(LogHas(5, "OnErrorWriterProgram Event"));
}

TEST_F(FinishTest, NewFileRequestRunsOnTheUiThread)
{
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    auto writer = Writer(1);
    f.TaskForceNewFile();
    ASSERT_TRUE(ServeUntil([&] { return writer->opens.load() == 2; }));
    f.WaitForTasks(5000);
    EXPECT_EQ(writer->closes.load(), 1);
    EXPECT_TRUE(LogHas(0, "ForceNewFile: " + dir.File("rec") + "/"));
    EXPECT_FALSE(f.m_bRestartingWriter.load());
}

TEST_F(FinishTest, ClosingTheWindowHidesItAndTheBroadcastGoesOn)
{
    TfrmAirlume& f = Prepare(5);
    f.RestoreFromTray();
    EXPECT_TRUE(f.IsWindowShown());
    f.close();
    EXPECT_FALSE(f.IsWindowShown());
    EXPECT_FALSE(f.ApplicationTerminateRequested());
    EXPECT_EQ(exitCode.load(), -1);
}

} // namespace
