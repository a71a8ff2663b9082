// What the health file says the broadcast is doing, from the writer's state,
// the work under way on it and the end of the process.
#include "support/RuntimeFixture.h"

#include "diagnostics/FileReplace.h"
#include "diagnostics/HealthFile.h"

namespace {

class HealthStateTest : public TRuntimeTest {
protected:
    void SetWriter(const std::map<std::string, std::string>& attributes)
    {
        auto writer = Current();
        std::lock_guard lock(writer->mutex);
        for (const auto& [name, value] : attributes)
            writer->attributes[name] = value;
    }

    THealth FileHealth(int instance)
    {
        std::string text, error;
        THealth health;
        EXPECT_TRUE(ReadWholeFile(ConfigFolder() + HealthFileName(instance), text, error)) << error;
        EXPECT_TRUE(ParseHealthJson(text, health, error)) << error << text;
        return health;
    }
};

// One status cycle's reading of the writer, and the state it gives.
TEST_F(HealthStateTest, TheStateNamesWhatTheOutputDoes)
{
    struct TCase {
        const char* name;
        std::map<std::string, std::string> writer;
        bool noSignal;
        std::string state;
        std::string lastError;  // part of it; empty: none
    };
    const TCase cases[] = {
        {"NothingOutYet", {{"stat::frames_out", "0"}}, false, kHealthStarting, ""},
        {"FramesGoOut", {{"stat::frames_out", "30"}}, false, kHealthRunning, ""},
        {"NoSignal", {{"stat::frames_out", "30"}}, true, kHealthNoSignal, ""},
        {"ServerLost",
         {{"stat::frames_out", "30"}, {"stat::state", "reconnecting"}, {"stat::error", "cannot connect: refused"}},
         false, kHealthReconnecting, "Writer: cannot connect: refused"},
        {"DiskFull",
         {{"stat::frames_out", "30"}, {"stat::state", "failed"}, {"stat::error", "No space left on device"}},
         false, kHealthFailing, "Writer: No space left on device"},
        {"OpenRefused",
         {{"stat::frames_out", "0"}, {"stat::state", "closed"}, {"stat::error", "unknown option 'x'"}},
         false, kHealthFailing, "unknown option 'x'"},
        {"EngineWithoutStateLost", {{"stat::state", ""}, {"stat::error", "down"}}, false, kHealthReconnecting,
         "down"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmAirlume& f = Prepare(5);
        SetWriter(c.writer);
        f.Pump().m_iCounterNoSignal = c.noSignal ? 6 : 0;
        f.Reporter().UpdateNoSignal();
        f.Reporter().UpdateStreamProps();
        const THealth h = f.Reporter().Health();
        EXPECT_EQ(h.state, c.state);
        if (c.lastError.empty())
            EXPECT_TRUE(h.lastError.empty()) << h.lastError;
        else
            EXPECT_NE(h.lastError.find(c.lastError), std::string::npos) << h.lastError;
        TearDown();
    }
}

// A configuration the writer refuses is known from the open on, with its
// reason, before any status cycle: not "reconnecting" for minutes.
TEST_F(HealthStateTest, ARefusedOpenIsFailingWithItsReasonAtOnce)
{
    engine->openResult = [](TTestWriter& w) {
        w.attributes["stat::error"] = "the flv container does not know the option 'bogus'";
        w.attributes["stat::state"] = "closed";
        return M_INVALIDARG;
    };
    TfrmAirlume& f = Prepare(5);
    const THealth h = f.Reporter().Health();
    EXPECT_EQ(h.state, kHealthFailing);
    EXPECT_EQ(h.lastError, "Writer: the flv container does not know the option 'bogus'");
    EXPECT_GT(h.lastErrorTime, 0);
    f.Reporter().UpdateStreamProps();
    EXPECT_EQ(f.Reporter().Health().state, kHealthFailing) << "and stays so";

    engine->openResult = nullptr;
    SetWriter({{"stat::error", ""}, {"stat::state", "open"}, {"stat::frames_out", "5"}});
    f.Broadcast().OpenWriterProgram(true);
    f.Reporter().UpdateStreamProps();
    EXPECT_EQ(f.Reporter().Health().state, kHealthRunning) << "an open that works clears it";
}

// Cuts one after another: each shows as a new file being made, never as a
// lost server, and the figures keep coming while the file is cut.
TEST_F(HealthStateTest, BackToBackCutsShowNewFileAndTheFiguresKeepComing)
{
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    SetWriter({{"stat::frames_out", "1"}});
    int64_t frames = 100;
    for (int cut = 0; cut < 10; ++cut) {
        THealth during;
        engine->HookNextClose([&] {
            frames += 30;
            Current()->framesIn = frames;
            f.Reporter().UpdateStreamProps();  // the status thread's cycle, meeting the cut
            during = f.Reporter().Health();
        });
        f.Recovery().ForceNewFile();
        EXPECT_EQ(during.state, kHealthNewFile) << "cut " << cut;
        EXPECT_EQ(during.framesIn, frames) << "cut " << cut << ": the figures keep coming";
        f.Reporter().UpdateStreamProps();
        EXPECT_EQ(f.Reporter().Health().state, kHealthRunning) << "cut " << cut;
    }
    EXPECT_EQ(f.Broadcast().Health().Figures().reconnects, 0);
}

TEST_F(HealthStateTest, AWriterRestartShowsRestartingWhileItRuns)
{
    TfrmAirlume& f = Prepare(5);
    SetWriter({{"stat::frames_out", "1"}});
    std::string during;
    engine->HookNextClose([&] { during = f.Reporter().Health().state; });
    f.Recovery().DoProcedimentoRestartWriter();
    EXPECT_EQ(during, kHealthRestarting);
    EXPECT_EQ(FileHealth(5).state, kHealthRestarting) << "written as the restart begins";
    engine->HookNextClose([&] { during = f.Reporter().Health().state; });
    f.Recovery().DoSoftRestart();
    EXPECT_EQ(during, kHealthRestarting);
}

// A new file that the writer could not make is not named as made; the log
// says why instead.
TEST_F(HealthStateTest, ANewFileThatWasNotMadeIsNotLoggedAsMade)
{
    TfrmAirlume& f = Prepare(0, dir.File("rec"));
    f.Recovery().ForceNewFile();
    const std::string made = f.View().Text(TLabel::Status1);
    EXPECT_TRUE(LogHas(0, "ForceNewFile: " + made));

    engine->openResult = [](TTestWriter& w) {
        w.attributes["stat::error"] = "cannot create " + w.lastDestination + ": no space left on device (12 KiB free)";
        return M_FAIL;
    };
    clock.AdvanceSeconds(1);  // a file of its own second
    f.Recovery().ForceNewFile();
    const std::string refused = Current()->lastDestination;
    EXPECT_FALSE(LogHas(0, "ForceNewFile: " + refused)) << Log(0);
    EXPECT_TRUE(LogHas(0, "ForceNewFile: no new file: cannot create " + refused +
                              ": no space left on device (12 KiB free)"))
        << Log(0);
    EXPECT_EQ(f.Reporter().Health().state, kHealthFailing);
}

// The last word of the process: "ended" with the exit code, and nothing
// written after it.
TEST_F(HealthStateTest, TheLastHealthFileOfAnEndSaysEndedWithTheExitCode)
{
    TfrmAirlume& f = Prepare(5);
    f.Reporter().WriteHealthFile();
    EXPECT_EQ(FileHealth(5).exitCode, -1);
    f.End().DoFinishApplication();
    EXPECT_EQ(FileHealth(5).state, kHealthEnding);
    f.End().TerminateSelf();
    EXPECT_EQ(exitCode, 0);
    THealth ended = FileHealth(5);
    EXPECT_EQ(ended.state, kHealthEnded);
    EXPECT_EQ(ended.exitCode, 0);
    f.Reporter().WriteHealthFile();  // a status cycle that was under way
    f.Reporter().WriteStatusFile("ERRO");
    EXPECT_EQ(FileHealth(5).state, kHealthEnded) << "nothing after the last word";
}

} // namespace
