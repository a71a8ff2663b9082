// Every way a broadcast ends, with the window hidden in the tray and with it
// shown: the shipped publisher on an X server of its own with a tray host,
// its window brought up and its menu driven as a person does it (pointer and
// keys through xdotool), its end timed from the moment it was asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "support/Probe.h"
#include "support/Publisher.h"
#include "support/Requirement.h"
#include "support/XDisplay.h"
#include "window/WindowDriver.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kConfig = "format='mp4' video::codec='libx264' audio::codec='aac'";
// The destroy steps wait three times one second, then the writers and the input
// take their time to close. The force timer, armed when the end was asked
// for, fires at 5 s: an end that comes later was not the orderly one.
constexpr auto kUsualEnd = 5s;

enum class EPath { Finalizar, StopInstance0, StopOther, Sigterm, EndTime, WriterError };

struct TEndCase {
    const char* name;
    EPath path;
    bool shown;
};

void PrintTo(const TEndCase& c, std::ostream* os)
{
    *os << c.name;
}

// The machine's one-minute load, to read a figure by.
std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string figure;
    in >> figure;
    return figure;
}

class EndTest : public ::testing::TestWithParam<TEndCase> {
protected:
    void SetUp() override
    {
        AIRLUME_REQUIRE(x.Running(), x.Missing());
        AIRLUME_REQUIRE(!FindProgram("prlimit").empty(), "prlimit (util-linux)");
        for (const std::string& entry : x.Env())
            publisher.SetEnv(entry);
    }

    // The instance that the path ends: 0 records and ends softly on a terminate
    // request; 91 records too but ends through the hard finish.
    int Instance() const
    {
        switch (GetParam().path) {
        case EPath::StopOther:
        case EPath::WriterError: return 91;
        default: return 0;
        }
    }

    void StartPublisher()
    {
        const TEndCase& c = GetParam();
        std::vector<std::string> wrapper;
        if (c.path == EPath::WriterError) {
            // The recording fills its file-size limit after a few seconds and
            // every frame after that is refused: the writer-error end.
            publisher.WriteSettings({"WriterErrorLimit91=30"});
            wrapper = {"prlimit", "--fsize=150000"};
        }
        const std::string end = c.path == EPath::EndTime ? EndTimeIn(12) : "";
        ASSERT_TRUE(publisher.Start({std::to_string(Instance()), out.Path(), kConfig, "test pattern", "OTHER", "360",
                                     "30p", "", "", end},
                                    wrapper));
        tray = x.WaitTrayIcon(30s);
        ASSERT_TRUE(tray) << "the tray icon is docked\n" << publisher.Log(Instance());
        // A second or two of the test picture is on disk.
        file = WaitForRecording(out.Path(), 30000, 30s);
        ASSERT_FALSE(file.empty()) << publisher.Log(Instance());
    }

    void ShowWindow()
    {
        ASSERT_FALSE(x.WaitVisible(kMainWindowName, 0ms)) << "the window starts hidden in the tray";
        // xdotool's two clicks may come further apart than a double click on a
        // busy machine: what counts is that a double click shows the window.
        for (int attempt = 0; attempt < 3 && !window; ++attempt) {
            ASSERT_TRUE(x.DoubleClick(*tray));
            window = x.WaitVisible(kMainWindowName, 5s);
        }
        ASSERT_TRUE(window) << "a double click on the tray icon shows the window";
    }

    // "Finalizar..." from the window's own menu when it is shown, else from the
    // tray icon's; the question answered yes. The moment of the answer.
    Clock::time_point ChooseFinalizarHere()
    {
        TXPoint at = *tray;
        if (window) {
            const auto g = x.WaitSettled(*window, 10s);
            EXPECT_TRUE(g);
            if (g)
                at = FormPoint(*g);
        }
        std::string failed;
        const auto answered = ChooseFinalizar(x, at, failed);
        EXPECT_TRUE(answered) << failed;
        return answered.value_or(Clock::now());
    }

    // Asks for the end by the case's path; the moment it was asked for.
    Clock::time_point RequestEnd()
    {
        const int instance = Instance();
        switch (GetParam().path) {
        case EPath::Finalizar:
            return ChooseFinalizarHere();
        case EPath::StopInstance0:
        case EPath::StopOther: {
            const auto asked = Clock::now();
            EXPECT_EQ(RunAirlumeCtl(publisher.RuntimeFolder(), {"stop", std::to_string(instance)}).exitCode, 0);
            return asked;
        }
        case EPath::Sigterm: {
            const auto asked = Clock::now();
            publisher.Signal(SIGTERM);
            return asked;
        }
        case EPath::EndTime:
            EXPECT_TRUE(publisher.WaitLog(instance, "Airlume ended by time: ", 30s));
            return Clock::now();
        case EPath::WriterError:
            EXPECT_TRUE(publisher.WaitLog(instance, "OnErrorWriterProgram Event", 60s));
            return Clock::now();
        }
        return Clock::now();
    }

    TXDisplay x{TXDisplay::ETray::Host};
    TTempDir out{"airlume-rec"};
    TTempDir run{"airlume-run"};
    TPublisher publisher{run.Path()};
    std::optional<TXPoint> tray;
    std::optional<std::string> window;
    std::string file;
};

TEST_P(EndTest, RunsTheEndStepsAndLeavesAFinishedRecording)
{
    const TEndCase& c = GetParam();
    const int instance = Instance();
    ASSERT_NO_FATAL_FAILURE(StartPublisher());
    if (c.shown) {
        ASSERT_NO_FATAL_FAILURE(ShowWindow());
        ASSERT_FALSE(publisher.LogHas(instance, "Airlume ended by time: ") ||
                     publisher.LogHas(instance, "OnErrorWriterProgram Event"))
            << "the end came before the window was up";
    }
    EXPECT_EQ(x.WaitVisible(kMainWindowName, 0ms).has_value(), c.shown);

    const auto asked = RequestEnd();
    const int code = publisher.WaitExit(15s);
    const auto took = std::chrono::duration<double>(Clock::now() - asked).count();
    std::printf("[ MEASURED ] %s: ended %.2f s after it was asked for (load average %s)\n", c.name, took,
                LoadAverage().c_str());

    const std::string log = publisher.Log(instance);
    // An end as asked leaves with 0; the writer's failure with its own status.
    EXPECT_EQ(code, c.path == EPath::WriterError ? 4 : 0) << log;
    EXPECT_NE(log.find("Airlume Shutdown"), std::string::npos) << "the end steps ran\n" << log;
    EXPECT_LT(took, std::chrono::duration<double>(kUsualEnd).count()) << "ended by the force timer, not the end steps";

    const auto files = FilesBelow(out.Path());
    ASSERT_EQ(files.size(), 1u);
    TProbeResult probe = ProbeMedia(files[0]);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_GT(probe.duration, 1.0);
    // A file cut by its size limit ends in half a fragment; everything before it plays.
    EXPECT_TRUE(DecodeMedia(files[0], c.path != EPath::WriterError).Succeeded());
}

INSTANTIATE_TEST_SUITE_P(PathsByWindow, EndTest, ::testing::Values(
    TEndCase{"FinalizarHidden", EPath::Finalizar, false},
    TEndCase{"FinalizarShown", EPath::Finalizar, true},
    TEndCase{"StopInstance0Hidden", EPath::StopInstance0, false},
    TEndCase{"StopInstance0Shown", EPath::StopInstance0, true},
    TEndCase{"StopOtherHidden", EPath::StopOther, false},
    TEndCase{"StopOtherShown", EPath::StopOther, true},
    TEndCase{"SigtermHidden", EPath::Sigterm, false},
    TEndCase{"SigtermShown", EPath::Sigterm, true},
    TEndCase{"EndTimeHidden", EPath::EndTime, false},
    TEndCase{"EndTimeShown", EPath::EndTime, true},
    TEndCase{"WriterErrorHidden", EPath::WriterError, false},
    TEndCase{"WriterErrorShown", EPath::WriterError, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
