/*
 * Drives the publisher's main form through its ways of ending and restarting, and checks what
 * remains: writer closes and opens, exit code, timers, log lines and status file. A test gets the
 * form from Prepare, acts through its End, Recovery or Reporter part, and lets queued work run
 * with ServeUntil or WaitForTasks before it checks results that come later. The exit code stays at
 * -1 until the end has been carried out and is 0 after it. A terminate request ends instance 0
 * softly and instance 5 hard. The parameterized test sets a shutdown against a restart on another
 * thread.
 */
#include "support/RuntimeFixture.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using FinishTest = TRuntimeTest;

TEST_F(FinishTest, HardFinishClosesTheWritersBeforeArmingTheNets)
{
    TfrmAirlume& f = Prepare(5);
    f.Pump().ThreadProgram.SetEnabled(false);
    // Taken before the finish, because slot 1 is empty afterwards and the close count is still
    // read through this handle.
    auto writer = Writer(1);
    f.End().DoFinishPublisher();
    EXPECT_EQ(writer->closes.load(), 1) << "closed once, the destroy steps find it closed";
    EXPECT_EQ(exitCode.load(), 0);
    EXPECT_TRUE(f.ForceTimerOn());
    // The exit code is set as soon as the finish returns, but the kill is checked only after this
    // wait.
    f.WaitForTasks(60000);
    EXPECT_EQ(kills.load(), 1) << "the last safety net was armed";
    EXPECT_TRUE(f.Broadcast().m_bRestartingWriter.load());
    EXPECT_TRUE(LogHas(5, "Airlume Shutdown"));
    EXPECT_EQ(f.Broadcast().WriterAt(1), nullptr) << "the slots are released";
}

TEST_F(FinishTest, ScheduledEndWaitsForItsTimeThenEndsHard)
{
    TfrmAirlume& f = Prepare(5);
    // Ten seconds ahead of the test clock, so the first timer call is early and must do nothing.
    // Advancing by 10 lands on the time itself, with no margin: a time just reached has to count
    // as due.
    f.Params().m_dFinishAirlume = clock.Now() + 10 * kOneSecond;
    f.TimerHorarioFinalizarTimer();
    EXPECT_EQ(exitCode.load(), -1);
    EXPECT_FALSE(LogHas(5, "Airlume ended by time: "));
    clock.AdvanceSeconds(10);
    f.TimerHorarioFinalizarTimer();
    EXPECT_EQ(exitCode.load(), 0);
    EXPECT_TRUE(LogHas(5, "Airlume ended by time: " + FormatDateTime("dd/mm/yyyy - hh:nn:ss", f.Params().m_dFinishAirlume)));
    EXPECT_FALSE(f.EndTimerOn());
}

TEST_F(FinishTest, TerminateRequestOnInstanceZeroFinishesSoftlyOnce)
{
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    auto writer = Writer(1);
    f.End().HandleTerminateRequest();
    // The soft finish needs the event loop served before its result shows, whereas the hard one
    // below has set the exit code by the time the call returns.
    ASSERT_TRUE(ServeUntil([&] { return f.ApplicationTerminateRequested(); }));
    EXPECT_TRUE(f.End().ShutDown());
    EXPECT_EQ(writer->closes.load(), 1);
    EXPECT_TRUE(f.ForceTimerOn());
    EXPECT_EQ(exitCode.load(), -1) << "the soft finish leaves the end to the main loop";
    f.End().HandleTerminateRequest();
    EXPECT_EQ(CountInLog(0, "Airlume Terminate Signal"), 1) << "a second request during the shutdown is ignored";
}

TEST_F(FinishTest, TerminateRequestOnOtherInstancesFinishesHard)
{
    TfrmAirlume& f = Prepare(5);
    f.End().HandleTerminateRequest();
    EXPECT_EQ(exitCode.load(), 0);
    EXPECT_TRUE(LogHas(5, "Airlume Terminate Signal"));
    EXPECT_TRUE(LogHas(5, "Airlume Shutdown"));
}

TEST_F(FinishTest, WriterErrorFromTheStatusThreadKeepsThreadsButEnds)
{
    TfrmAirlume& f = Prepare(5);
    f.Reporter().ThreadStatus.SetEnabled(false);
    std::string caught;
    // Run on a thread of its own. The exception is caught inside it, since one that leaves a
    // thread's function ends the process, and its text is kept for the check after the join.
    std::thread([&] {
        try {
            f.Recovery().OnErrorWriterProgram(true);
        } catch (const std::exception& e) {
            caught = e.what();
        }
    }).join();
    EXPECT_EQ(caught, "Operation aborted");
    EXPECT_TRUE(f.ApplicationTerminateRequested());
    EXPECT_TRUE(f.ForceTimerOn());
    // The line breaks on both sides make sure ERRO stands as a whole line and not as part of
    // another text.
    EXPECT_NE(StatusFile(5).find("\r\nERRO\r\n"), std::string::npos);
    EXPECT_TRUE(LogHas(5, "OnErrorWriterProgram Event"));
}

TEST_F(FinishTest, NewFileRequestRunsOnTheUiThread)
{
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    auto writer = Writer(1);
    f.Recovery().TaskForceNewFile();
    // The count reaches two with the writer's first open and the reopen for the new file; the
    // single close is checked below.
    ASSERT_TRUE(ServeUntil([&] { return writer->opens.load() == 2; }));
    f.WaitForTasks(5000);
    EXPECT_EQ(writer->closes.load(), 1);
    EXPECT_TRUE(LogHas(0, "ForceNewFile: " + dir.File("rec") + "/"));
    // A new file lowers this flag again when it is done, while a hard finish leaves it raised.
    EXPECT_FALSE(f.Broadcast().m_bRestartingWriter.load());
}

TEST_F(FinishTest, ClosingTheWindowHidesItAndTheBroadcastGoesOn)
{
    TfrmAirlume& f = Prepare(5);
    // Shown first, so that closing has a visible window to hide.
    f.RestoreFromTray();
    EXPECT_TRUE(f.IsWindowShown());
    f.close();
    EXPECT_FALSE(f.IsWindowShown());
    EXPECT_FALSE(f.ApplicationTerminateRequested());
    EXPECT_EQ(exitCode.load(), -1);
}

// One way to restart the writer: run performs it on the calling thread, and logLine is the text by
// which the test finds it in the log.
struct TRestartCase {
    std::string name;
    std::function<void(TfrmAirlume&)> run;
    std::string logLine;
};

void PrintTo(const TRestartCase& c, std::ostream* os)
{
    *os << c.name;
}

class RestartAtTheEndTest : public FinishTest, public ::testing::WithParamInterface<TRestartCase> {};

// A restart on a worker thread is caught by the hard finish between its close
// and its reopen: the close is held until the finish has closed the writers
// and waits in its destroy steps, then let go.
TEST_P(RestartAtTheEndTest, NothingReopensOnceTheShutdownHasBegun)
{
    const TRestartCase& c = GetParam();
    TfrmAirlume& f = Prepare(5);
    // The hook raises held on the restart's thread, and this thread answers with released. Both
    // are atomic because each is polled on one thread while the other sets it.
    std::atomic<bool> held{false}, released{false};
    // The restart has to be the one that meets this hook. If the finish met it, this thread would
    // spin here and never serve the timer that lets it go.
    engine->HookNextClose([&] {
        held = true;
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::thread restart([&] { c.run(f); });
    const bool caught = ServeUntil([&] { return held.load(); });
    // A zero timer fires only when this thread's event loop runs again. That happens while the
    // finish waits, so the held close is let go in the middle of the shutdown and not before it.
    QTimer::singleShot(0, [&] { released = true; });
    if (caught)
        f.End().DoFinishPublisher();
    // Released and joined before the assertion: a failed ASSERT leaves the test at once, and
    // destroying a thread not yet joined ends the process. Setting the flag again keeps the join
    // from hanging when the finish was not run.
    released = true;
    restart.join();
    ASSERT_TRUE(caught);
    f.WaitForTasks(60000);

    for (const auto& writer : engine->Writers())
        EXPECT_FALSE(writer->isOpen.load()) << "writer " << writer->Serial() << " left open after the end";
    EXPECT_TRUE(f.Broadcast().m_bRestartingWriter.load()) << "the end keeps frames away from the writer for good";
    // The log is newest first: the restart's line, if any, lies below the end's.
    const std::string log = Log(5);
    const size_t shutdown = log.find("Airlume Shutdown");
    ASSERT_NE(shutdown, std::string::npos);
    // A missing line gives npos, which min cuts to the log's size, so a restart that logged
    // nothing passes too. With the shutdown at 0 and the restart's line at 80, 0 < 80 holds.
    EXPECT_LT(shutdown, std::min(log.find(c.logLine), log.size()));

    // A restart asked for after the end starts nothing at all.
    int opens = 0;
    // Summed over all the engine's writers, so a new writer opened by a late restart would count
    // as well.
    for (const auto& writer : engine->Writers())
        opens += writer->opens.load();
    const int softRestarts = f.Recovery().m_iSoftRestarts.load();
    // Joined first and then waited for, so that both the call itself and any work it queued have
    // had their chance to open something.
    std::thread([&] { c.run(f); }).join();
    f.WaitForTasks(60000);
    int opensAfter = 0;
    for (const auto& writer : engine->Writers())
        opensAfter += writer->opens.load();
    EXPECT_EQ(opensAfter, opens);
    EXPECT_EQ(f.Recovery().m_iSoftRestarts.load(), softRestarts);
    // With the newest line on top, another line from this restart would change the position of the
    // first match. Equal positions, or npos twice, mean that none was added.
    EXPECT_EQ(Log(5).find(c.logLine), log.find(c.logLine));
}

INSTANTIATE_TEST_SUITE_P(EachRestart, RestartAtTheEndTest, ::testing::Values(
    TRestartCase{"Soft", [](TfrmAirlume& f) { f.Recovery().DoSoftRestart(); }, " SRST - Streaming Restart PORC"},
    TRestartCase{"Full", [](TfrmAirlume& f) { f.Recovery().DoProcedimentoRestartWriter(); }, " PROC Restart Writer "},
    TRestartCase{"NewFile", [](TfrmAirlume& f) {
        // The test runs this as a thread's body, where an exception that got out would end the
        // whole process.
        try {
            f.Recovery().ForceNewFile();
        } catch (...) {
        }
    }, "ForceNewFile: "}),
    [](const auto& info) { return info.param.name; });

TEST_F(FinishTest, ErrorStaysInTheStatusFileWhileTheStatusThreadGoesOn)
{
    TfrmAirlume& f = Prepare(5);
    std::thread([&] {
        try {
            f.Recovery().OnErrorWriterProgram(true);
        } catch (...) {
        }
        // The status thread is kept; its heartbeats follow until the process is gone.
        for (int i = 0; i < 4; ++i)
            f.Reporter().ThreadStatusExecute(f.Reporter().ThreadStatus);
    }).join();
    // Even a direct write of OK after the error must leave ERRO standing in the file.
    f.Reporter().WriteStatusFile("OK");
    const std::string status = StatusFile(5);
    EXPECT_NE(status.find("\r\nERRO\r\n"), std::string::npos) << status;
    EXPECT_EQ(status.find("\r\nOK\r\n"), std::string::npos) << status;
}

} // namespace
