// "ForcedExtAudioDev" on the shipped publisher against a real PulseAudio
// source: the monitor of the test server's null sink, fed with a 440 Hz tone.
// The recording carries the device's tone (in place of the test picture's
// 1 kHz) without gaps, or, when the setting names no device, the sink's own
// sound and one log line that names the setting and the devices there are.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sound/SoundServer.h"
#include "support/Publisher.h"
#include "support/Requirement.h"
#include "support/SoundAnalysis.h"

namespace {

using namespace std::chrono_literals;

constexpr double kDeviceToneHz = 440;
constexpr double kPatternToneHz = 1000;
constexpr size_t kAacFrame = 1024;  // samples: one audio frame of the encoded stream

struct ExtAudioCase {
    const char* name;
    const char* setting;  // empty: the monitor's description
    bool deviceHeard;
    const char* logged;
};

void PrintTo(const ExtAudioCase& c, std::ostream* out)
{
    *out << c.name;
}

class ExtAudioSoundTest : public ::testing::TestWithParam<ExtAudioCase> {
protected:
    void SetUp() override
    {
        AIRLUME_REQUIRE(SoundServer().Running(), SoundServer().LastError());
        AIRLUME_REQUIRE(!FindProgram("ffmpeg").empty(), "ffmpeg");
    }

    TTempDir recordings{"airlume-ext-audio"};
};

TEST_P(ExtAudioSoundTest, RecordsTheNamedDeviceOrSaysWhyNot)
{
    const ExtAudioCase& c = GetParam();
    TPulseAudio& pulse = SoundServer();
    TChildProcess tone;
    ASSERT_TRUE(pulse.PlayTone(tone, kDeviceToneHz, 0.25));

    TPublisher publisher;
    const std::string setting = *c.setting ? c.setting : pulse.MonitorDescription();
    publisher.WriteSettings({"ForcedExtAudioDev=" + setting});
    for (const std::string& entry : pulse.ClientEnv())
        publisher.SetEnv(entry);
    ASSERT_TRUE(publisher.Start({"0", recordings.Path(), "format='mp4' video::codec='mpeg4'", "test pattern",
                                 "OTHER", "360", "25p", "", "", EndTimeIn(7)}));
    ASSERT_EQ(publisher.WaitExit(30s), 0) << "the broadcast goes on to its end\n" << publisher.Log(0);
    const std::string log = publisher.Log(0);

    const auto files = FilesBelow(recordings.Path());
    ASSERT_EQ(files.size(), 1u);
    const std::string raw = recordings.File("heard.f32");
    ASSERT_TRUE(RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", files[0], "-f", "f32le", "-ac", "2",
                            "-ar", "48000", "-y", raw},
                           30s)
                    .Succeeded());
    const TSound sound = ReadSound(raw);
    ASSERT_GT(sound.Seconds(), 3.0);
    const size_t end = sound.At(sound.Seconds() - 0.1);

    if (*c.logged) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("ForcedExtAudioDev \"" + setting + "\""), std::string::npos) << log;
        EXPECT_NE(log.find("\"" + pulse.MonitorDescription() + "\" (" + pulse.MonitorName() + ")"),
                  std::string::npos)
            << "the devices there are\n" << log;
    } else {
        EXPECT_EQ(log.find("ForcedExtAudioDev"), std::string::npos) << log;
    }
    const double expectedHz = c.deviceHeard ? kDeviceToneHz : kPatternToneHz;
    EXPECT_NEAR(ToneHz(sound.left, sound.At(sound.Seconds() - 2), end, sound.rate), expectedHz, 3.0);
    if (!c.deviceHeard)
        return;

    // From a second after the device's sound starts, nothing drops out for
    // longer than an audio frame.
    const size_t first = FirstSound(sound.left, 1e-3f);
    ASSERT_LT(first, sound.At(3.0)) << "the device is heard within three seconds";
    const auto gaps = Gaps(sound.left, first + size_t(sound.rate), end, 1e-4f, kAacFrame);
    EXPECT_TRUE(gaps.empty()) << "a gap of " << gaps.front().length * 1000.0 / sound.rate << " ms, "
                              << double(gaps.front().start - first) / sound.rate << " s after the sound started";
}

INSTANTIATE_TEST_SUITE_P(
    Setting, ExtAudioSoundTest,
    ::testing::Values(ExtAudioCase{"ByDescription", "", true, ""},
                      ExtAudioCase{"BySourceName", "airlume_test.monitor", true, ""},
                      ExtAudioCase{"Typo", "Monitor of Airlume Tset Output", false,
                                   "matches no external audio device; the sound comes with the sink. Devices: "},
                      ExtAudioCase{"Default", "Default", false,
                                   "is the first entry, which selects no external audio device"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
