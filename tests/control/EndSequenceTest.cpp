// Every way into the end of a broadcast runs the one end sequence: its
// shutdown begins once and its destroy steps run once, whatever comes in
// after it (a second terminate request, the tray menu, the end of the main
// loop, the force timer).
#include "support/RuntimeFixture.h"

#include <functional>
#include <thread>

namespace {

struct TEndCase {
    std::string name;
    int instance;
    std::function<void(TfrmAirlume&)> enter;
    int exitCode = 0;  // what a supervisor reads: 0 for an end as asked, else the fault's
};

void PrintTo(const TEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndSequenceTest : public TRuntimeTest, public ::testing::WithParamInterface<TEndCase> {};

TEST_P(EndSequenceTest, ShutdownBeginsOnceAndTheDestroyStepsRunOnce)
{
    const TEndCase& c = GetParam();
    TfrmAirlume& f = c.instance == 0 ? Prepare(0, dir.File("rec")) : Prepare(c.instance);
    c.enter(f);
    // The UI thread is served meanwhile: some ends hand their steps to it.
    ServeUntil([&] { return exitCode.load() != -1 || f.ApplicationTerminateRequested(); });
    f.WaitForTasks(60000);
    // The main loop ends as the program's does after a soft finish.
    if (f.ApplicationTerminateRequested())
        f.End().FormDestroy();
    // Everything that may still come in during the end.
    f.End().HandleTerminateRequest();
    f.End().DoFinishPublisher();
    f.End().DoFinishApplication();
    f.End().FormDestroy();
    f.TimerForceFinalizarTimer();
    f.WaitForTasks(60000);

    EXPECT_EQ(f.End().ShutdownsBegun(), 1);
    EXPECT_TRUE(f.End().EndBegun());
    EXPECT_EQ(CountInLog(c.instance, "Airlume Shutdown"), 1);
    EXPECT_EQ(exitCode.load(), c.exitCode);
    EXPECT_EQ(CountInLog(c.instance, "Airlume Terminate Signal"),
              c.name.rfind("Terminate", 0) == 0 ? 1 : 0) << "the later request is ignored";
}

INSTANTIATE_TEST_SUITE_P(EachWayIn, EndSequenceTest, ::testing::Values(
    TEndCase{"ScheduledEnd", 5, [](TfrmAirlume& f) {
        f.Params().m_dFinishAirlume = f.Clock().Now() - kOneSecond;
        f.TimerHorarioFinalizarTimer();
    }},
    TEndCase{"TerminateRequest", 5, [](TfrmAirlume& f) { f.End().HandleTerminateRequest(); }},
    TEndCase{"TerminateRequestOfInstanceZero", 0, [](TfrmAirlume& f) { f.End().HandleTerminateRequest(); }},
    TEndCase{"HardFinish", 5, [](TfrmAirlume& f) { f.End().DoFinishPublisher(); }},
    TEndCase{"TrayFinalizar", 5, [](TfrmAirlume& f) { f.End().DoFinishApplication(); }},
    TEndCase{"DeadInput", 5, [](TfrmAirlume& f) { f.End().TaskFinsishPublisher(); }, 5},
    TEndCase{"WriterError", 5, [](TfrmAirlume& f) {
        std::thread([&] {
            try {
                f.Recovery().OnErrorWriterProgram(false);
            } catch (const std::exception&) {
                // The program thread's cycle ends with the abort.
            }
        }).join();
    }, 4},
    TEndCase{"WriterErrorOfTheStatusThread", 5, [](TfrmAirlume& f) {
        std::thread([&] {
            try {
                f.Recovery().OnErrorWriterProgram(true);
            } catch (const std::exception&) {
            }
        }).join();
    }, 4},
    TEndCase{"MissingParameters", 5, [](TfrmAirlume& f) { f.End().RequestEnd(EEndCause::MissingParameters); }, 2},
    TEndCase{"MainLoopEnded", 5, [](TfrmAirlume& f) { f.End().FormDestroy(); }}),
    [](const ::testing::TestParamInfo<TEndCase>& info) { return info.param.name; });

} // namespace
