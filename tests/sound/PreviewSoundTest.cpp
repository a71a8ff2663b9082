// Audio monitoring heard for real: the preview plays to a PulseAudio server
// on a null sink, and what reaches the sink is recorded from its monitor.

extern "C" {
#include <libavutil/frame.h>
}

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/preview/Preview.h"
#include "support/MediaLogCapture.h"
#include "support/PulseAudio.h"
#include "support/QtApp.h"
#include "support/Requirement.h"
#include "support/SoundAnalysis.h"
#include "support/TempDir.h"
#include "sound/EventPump.h"
#include "sound/SoundServer.h"

namespace {

using namespace std::chrono_literals;

constexpr double kToneHz = 1000;
constexpr float kToneAmplitude = 0.25f;                 // -12 dBFS peak
// The RMS of a sine is its peak divided by the square root of 2: 0.25 / 1.414 = 0.177, and 20 *
// log10(0.177) gives the -15.05.
const double kToneRmsDb = 20 * std::log10(0.25 / std::sqrt(2.0));  // -15.05 dBFS
constexpr double kFrameRate = 25;
// 1920 samples, exactly one frame's share of a second, so the pushed sound neither runs ahead of
// the frames nor falls behind them.
constexpr int kSamplesPerFrame = 48000 / 25;

// Frames carrying a continuous 1 kHz tone, pushed at the frame rate from a
// thread of their own as the program thread does.
class TTonePusher {
public:
    // Keeps a reference, so the preview has to outlive this object. The thread starts in the
    // constructor body, when the stop flag already has its value.
    explicit TTonePusher(IMFReceiver& preview) : preview_(preview)
    {
        thread_ = std::thread([this] { Run(); });
    }
    // The loop looks at the flag once per frame, so the join usually waits no longer than about
    // one frame of 40 ms.
    ~TTonePusher()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void Run()
    {
        auto due = std::chrono::steady_clock::now();
        for (int64_t frame = 0; !stop_; ++frame) {
            AvFramePtr audio = AllocAudioFrame(2, kSamplesPerFrame);
            for (int c = 0; c < 2; ++c) {
                auto* plane = reinterpret_cast<float*>(audio->data[c]);
                for (int i = 0; i < kSamplesPerFrame; ++i) {
                    // Counts samples across frames: frame 1 starts at 1920, not at 0. The phase is
                    // thus computed from one running position, and the tone has no jump at frame
                    // borders.
                    const int64_t n = frame * kSamplesPerFrame + i;
                    plane[i] = kToneAmplitude * float(std::sin(2 * M_PI * kToneHz * double(n) / 48000));
                }
            }
            // Sound only, without a picture. The buffer is moved into the frame, which is why the
            // loop allocates a new one each time. The time advances by 40000 per frame, a 25th of
            // a second in microseconds.
            preview_.PushFrame(FFFrame::Adopt(nullptr, std::move(audio), int64_t(frame * 40000), kFrameRate, 0),
                               0, "");
            // Each deadline follows from the previous one and not from the current time, so a late
            // wake-up does not add up: the next sleeps are shorter until the pace is regained.
            due += std::chrono::microseconds(int64_t(1e6 / kFrameRate));
            std::this_thread::sleep_until(due);
        }
    }

    IMFReceiver& preview_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct MonitorCase {
    const char* name;
    bool audio;     // "Áudio" ticked
    double volume;  // the track bar's decibels
};

// The test framework finds this function through the argument's type and prints the case name
// instead of the raw bytes.
void PrintTo(const MonitorCase& c, std::ostream* out)
{
    *out << c.name;
}

class PreviewSoundTest : public ::testing::TestWithParam<MonitorCase> {
protected:
    void SetUp() override
    {
        pulse = &SoundServer();
        AIRLUME_REQUIRE(pulse->Running(), pulse->LastError());
        EnsureQApp();
    }

    // Pushes the tone for a while and records what the sink got meanwhile.
    TSound Heard(FFPreview& preview)
    {
        // Lives until the function returns, so the tone goes on during the whole recording.
        TTonePusher pusher(preview);
        PumpFor(600ms);  // the output stream settles
        TChildProcess recorder;
        const std::string path = dir.File("monitor.f32");
        // Failures are noted with EXPECT because the ASSERT macros return without a value and
        // cannot be used in a function that returns a sound.
        EXPECT_TRUE(pulse->RecordMonitor(recorder, path, 2.0));
        EXPECT_TRUE(WaitForEnd(recorder, 20s, PumpOnce)) << "ffmpeg did not finish recording";
        return ReadSound(path);
    }

    TPulseAudio* pulse = nullptr;
    TTempDir dir{"airlume-sound"};
};

TEST_P(PreviewSoundTest, TheToneIsHeardAtTheSetVolume)
{
    const MonitorCase& c = GetParam();
    TMediaLogCapture log;
    FFPreview preview;
    ASSERT_EQ(preview.SetPreviewVolume("", -1, c.volume), M_OK);
    ASSERT_EQ(preview.ShowPreview("", c.audio, false), M_OK);
    const TSound sound = Heard(preview);
    ASSERT_GT(sound.Seconds(), 1.5) << "the monitor was recorded";
    // The tone has stopped by now but the preview still exists, so an open output stream is still
    // listed.
    const std::string streams = pulse->Pactl({"list", "short", "sink-inputs"});

    // The last second: well after the stream started, before it ends.
    const size_t from = sound.At(sound.Seconds() - 1.2);
    // For a recording of 2 s the window runs from 0.8 s to 1.8 s.
    const size_t to = sound.At(sound.Seconds() - 0.2);
    if (!c.audio) {
        EXPECT_EQ(Peak(sound.left, 0, sound.Samples()), 0.0f) << "nothing is played while unticked";
        EXPECT_EQ(streams, "") << "no output stream is open while unticked";
        return;
    }
    EXPECT_NE(streams, "") << "the monitoring stream plays to the default output";
    for (const auto* channel : {&sound.left, &sound.right}) {
        EXPECT_NEAR(ToneHz(*channel, from, to, sound.rate), kToneHz, 2.0);
        // A change in decibels adds to the level: at -12 the expected value is -15.05 - 12 =
        // -27.05, with 1 dB allowed either way.
        EXPECT_NEAR(RmsDb(*channel, from, to), kToneRmsDb + c.volume, 1.0);
        // A loaded machine may miss the sound server's deadline now and then;
        // a monitor that stops, or starves between frames, is silent far longer.
        const double silent = SilentShare(*channel, from, to, 1e-6f, 48);
        // The window is one second long, so the share times 1000 is in milliseconds, and the limit
        // of 0.02 allows less than 20 ms of silence in total.
        EXPECT_LT(silent, 0.02) << "the sound drops out for " << silent * 1000 << " ms of a second";
    }
    EXPECT_FALSE(log.Has("not available")) << log.All();
}

INSTANTIATE_TEST_SUITE_P(Monitoring, PreviewSoundTest,
                         ::testing::Values(MonitorCase{"FullVolume", true, 0.0},
                                           MonitorCase{"LowestVolume", true, -30.0},
                                           MonitorCase{"HalfWay", true, -12.0},
                                           MonitorCase{"Unticked", false, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain test on the parameterised fixture works as long as it does not call GetParam.
TEST_F(PreviewSoundTest, UntickingStopsTheSoundAndClosesTheStream)
{
    FFPreview preview;
    ASSERT_EQ(preview.ShowPreview("", true, false), M_OK);
    // Pushes the tone until the test ends, also while monitoring is off, so the silence measured
    // below comes from the unticked state and not from a lack of frames.
    TTonePusher pusher(preview);
    PumpFor(800ms);
    ASSERT_NE(pulse->Pactl({"list", "short", "sink-inputs"}), "");
    ASSERT_EQ(preview.ShowPreview("", false, false), M_OK);
    PumpFor(500ms);
    EXPECT_EQ(pulse->Pactl({"list", "short", "sink-inputs"}), "") << "an unticked monitor keeps no stream";

    TChildProcess recorder;
    ASSERT_TRUE(pulse->RecordMonitor(recorder, dir.File("after.f32"), 1.0));
    ASSERT_TRUE(WaitForEnd(recorder, 20s, PumpOnce));
    const TSound sound = ReadSound(dir.File("after.f32"));
    ASSERT_GT(sound.Seconds(), 0.5);
    // Exactly zero, not merely quiet: no sample of the tone may reach the sink once the monitor is
    // off.
    EXPECT_EQ(Peak(sound.left, 0, sound.Samples()), 0.0f);

    // Ticked again, it plays again.
    ASSERT_EQ(preview.ShowPreview("", true, false), M_OK);
    PumpFor(600ms);
    ASSERT_TRUE(pulse->RecordMonitor(recorder, dir.File("again.f32"), 1.0));
    ASSERT_TRUE(WaitForEnd(recorder, 20s, PumpOnce));
    const TSound again = ReadSound(dir.File("again.f32"));
    // No volume was set in this test, so the tone is expected at its own level. The window leaves
    // out both ends of the one-second recording.
    EXPECT_NEAR(RmsDb(again.left, again.At(0.2), again.At(0.9)), kToneRmsDb, 1.0);
}

} // namespace
