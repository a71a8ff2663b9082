// The window's "Áudio" box and volume bar on a real broadcast of the test
// picture (FFmpeg engine, its 1 kHz tone at -12 dBFS), heard at a PulseAudio
// null sink's monitor as a person at the desk would hear it.
#include <QCheckBox>
#include <QSlider>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "app/TfrmAirlume.h"
#include "diagnostics/CommandLine.h"
#include "diagnostics/Utilitario.h"
#include "forms/MainForm.h"
#include "media/Engine.h"
#include "sound/EventPump.h"
#include "sound/SoundServer.h"
#include "support/QtApp.h"
#include "support/Requirement.h"
#include "support/SoundAnalysis.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The 0.25 is the tone's peak: 20 * log10(0.25) is -12.04 dBFS, and a sine's RMS lies a factor of
// sqrt(2), or 3.01 dB, below its peak.
const double kPatternToneRmsDb = 20 * std::log10(0.25 / std::sqrt(2.0));  // -15.05 dBFS

struct WindowCase {
    const char* name;
    bool tickAudio;
    int trackBar;  // decibels, -30 to 0
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in a
// failure instead of the struct's raw bytes.
void PrintTo(const WindowCase& c, std::ostream* out)
{
    *out << c.name;
}

class WindowSoundTest : public ::testing::TestWithParam<WindowCase> {
protected:
    // The server goes first because starting it sets this process's environment, which Qt
    // Multimedia must find in place when it looks for its server.
    static void SetUpTestSuite()
    {
        SoundServer();
        EnsureQApp();
        RegisterFFmpegEngine();
    }

    void SetUp() override
    {
        // SoundServer() returns its object even when the start failed, so each test asks whether
        // the daemon runs before it relies on it.
        AIRLUME_REQUIRE(SoundServer().Running(), SoundServer().LastError());
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        setenv("AIRLUME_CONNECTION_CHECK_URL", "http://127.0.0.1:9/", 1);
        SetExecutablePathForTests(config.File("bin/airlume"));
    }

    void TearDown() override
    {
        // TearDown also runs after a SetUp that ended early, and then there is no form to stop.
        if (!form)
            return;
        // Threads are told to stop and pending work is waited for before the form is destroyed,
        // since that work may still use it. The global pointer is cleared afterwards, and a last
        // pump handles events still queued.
        form->End().StopThreads();
        form->Pump().ThreadProgram.WaitIdle(5000);
        form->Reporter().ThreadStatus.WaitIdle(5000);
        form->WaitForTasks(30000);
        form.reset();
        frmAirlume = nullptr;
        PumpFor(100ms);
    }

    // A recording of the test picture, the window shown as "Restaurar" shows it.
    TfrmAirlume& StartShown()
    {
        SetCommandLine({"airlume", "0", recordings.Path(), "format='mp4' video::codec='mpeg4'",
                        "test pattern", "OTHER", "360", "25p", "", "", ""});
        form = std::make_unique<TfrmAirlume>();
        frmAirlume = form.get();
        // Both callbacks do nothing, so a process end requested by the form cannot take the test
        // program with it.
        form->SetProcessExit({[](int) {}, [] {}});
        form->FormCreate();
        form->Restaurar1Click();
        return *form;
    }

    TTempDir config{"airlume-window-sound"};
    TTempDir recordings{"airlume-window-sound-rec"};
    std::unique_ptr<TfrmAirlume> form;
};

TEST_P(WindowSoundTest, TheBroadcastIsHeardAsTheBoxAndBarSay)
{
    const WindowCase& c = GetParam();
    TfrmAirlume& f = StartShown();
    f.Controls().trackBarVolume->setValue(c.trackBar);
    // click() flips the box, so the ticked cases count on it starting unticked.
    if (c.tickAudio)
        f.Controls().CheckBoxAudio->click();
    PumpFor(1500ms);

    TPulseAudio& pulse = SoundServer();
    TChildProcess recorder;
    const std::string path = config.File("monitor.f32");
    ASSERT_TRUE(pulse.RecordMonitor(recorder, path, 2.0));
    // The window lives on this thread, so its events are pumped while the recorder runs; a plain
    // blocking wait would hold them up.
    ASSERT_TRUE(WaitForEnd(recorder, 20s, PumpOnce));
    const std::string streams = pulse.Pactl({"list", "short", "sink-inputs"});
    const TSound sound = ReadSound(path);
    ASSERT_GT(sound.Seconds(), 1.5);

    if (!c.tickAudio) {
        EXPECT_EQ(Peak(sound.left, 0, sound.Samples()), 0.0f) << "nothing is heard with the box unticked";
        EXPECT_EQ(streams, "") << "and no output stream is open";
        return;
    }
    // Measures one second and leaves out the last 0.2 s: in a recording of 2.0 s that is 0.8 s to
    // 1.8 s. The length check above keeps the start from going negative.
    const size_t from = sound.At(sound.Seconds() - 1.2);
    const size_t to = sound.At(sound.Seconds() - 0.2);
    for (const auto* channel : {&sound.left, &sound.right}) {
        EXPECT_NEAR(ToneHz(*channel, from, to, sound.rate), 1000.0, 2.0);
        // The bar's decibels add directly to the tone's level: at -30 the expected RMS is -45.05
        // dBFS, at 0 it is -15.05.
        EXPECT_NEAR(RmsDb(*channel, from, to), kPatternToneRmsDb + c.trackBar, 1.0);
        EXPECT_LT(SilentShare(*channel, from, to, 1e-6f, 48), 0.02);
    }
}

INSTANTIATE_TEST_SUITE_P(Window, WindowSoundTest,
                         ::testing::Values(WindowCase{"TickedAtTheRightEnd", true, 0},
                                           WindowCase{"TickedAtTheLeftEnd", true, -30},
                                           WindowCase{"Unticked", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
