// The hand-over of an external audio device's sound to the sink's frames,
// driven in simulated time by the delivery patterns a sound server shows:
// even fragments, a backlog at the start, a fragment that comes late, a stall.
// Once the device's sound is heard it must not drop out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/input/LiveInputExtAudio.h"

namespace {

constexpr int kRate = 48000;
constexpr double kToneHz = 440;

struct Delivery {
    double atMs;
    int samples;
};

struct TapCase {
    const char* name;
    std::vector<Delivery> deliveries;
    int frameSamples;  // the sink's frames: 1920 at 25 fps, 2002 at 23.98 fps
    double frameMs;
};

void PrintTo(const TapCase& c, std::ostream* out)
{
    *out << c.name;
}

// `count` fragments of `samples` every `everyMs` from `fromMs`; the ones
// between `lateFromMs` and `lateUntilMs` all come at `lateUntilMs`.
std::vector<Delivery> Fragments(double fromMs, int count, int samples, double everyMs,
                                double lateFromMs = -1, double lateUntilMs = -1)
{
    std::vector<Delivery> list;
    for (int i = 0; i < count; ++i) {
        double at = fromMs + i * everyMs;
        if (at >= lateFromMs && at < lateUntilMs)
            at = lateUntilMs;
        list.push_back({at, samples});
    }
    return list;
}

std::vector<Delivery> Join(std::vector<Delivery> a, const std::vector<Delivery>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(), [](const Delivery& x, const Delivery& y) { return x.atMs < y.atMs; });
    return a;
}

class ExtAudioTapTest : public ::testing::TestWithParam<TapCase> {};

TEST_P(ExtAudioTapTest, OnceHeardTheSoundDoesNotDropOut)
{
    const TapCase& c = GetParam();
    AudioTap tap;
    std::vector<float> heard;
    int64_t written = 0;
    size_t next = 0;
    const double endMs = c.deliveries.back().atMs;
    for (double now = 0; now < endMs; now += c.frameMs) {
        for (; next < c.deliveries.size() && c.deliveries[next].atMs <= now; ++next) {
            AvFramePtr sound = AllocAudioFrame(2, c.deliveries[next].samples);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < sound->nb_samples; ++i)
                    reinterpret_cast<float*>(sound->data[ch])[i] =
                        0.5f * float(std::sin(2 * M_PI * kToneHz * double(written + i) / kRate));
            written += sound->nb_samples;
            tap.Write(sound.get());
        }
        AvFramePtr frame = AllocAudioFrame(2, c.frameSamples);
        FillSilence(frame.get());
        tap.MixInto(frame.get(), {0, 1});
        const auto* left = reinterpret_cast<const float*>(frame->data[0]);
        heard.insert(heard.end(), left, left + c.frameSamples);
    }

    const auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return std::fabs(v) > 1e-3f; });
    ASSERT_NE(first, heard.end()) << "the device's sound is heard";
    EXPECT_LT(double(first - heard.begin()) / kRate, 0.5) << "within half a second";
    size_t quiet = 0;
    size_t longest = 0;
    size_t longestAt = 0;
    for (auto it = first; it != heard.end(); ++it) {
        quiet = std::fabs(*it) < 1e-4f ? quiet + 1 : 0;
        if (quiet > longest) {
            longest = quiet;
            longestAt = size_t(it - heard.begin());
        }
    }
    // A tone crosses zero between two samples, never for a stretch.
    EXPECT_LE(longest, 2u) << "the sound drops out for " << longest * 1000.0 / kRate << " ms at "
                           << double(longestAt) / kRate << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Deliveries, ExtAudioTapTest,
    ::testing::Values(
        TapCase{"TenMillisecondFragments", Fragments(0, 300, 480, 10), 1920, 40},
        TapCase{"FiftyMillisecondFragments", Fragments(0, 60, 2400, 50), 1920, 40},
        // What a sound server had captured before the device was read comes at
        // once, then a fragment is a whole fragment late.
        TapCase{"BacklogThenALateFragment",
                Join({{0, 14400}}, Fragments(50, 60, 2400, 50, 300, 350)), 1920, 40},
        TapCase{"TenMillisecondFragmentsStallingFor60ms", Fragments(0, 300, 480, 10, 500, 560), 1920, 40},
        TapCase{"FramesAt23.98", Fragments(0, 60, 2400, 50), 2002, 1001.0 / 24}),
    [](const auto& info) {
        std::string name = info.param.name;
        name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
        return name;
    });

} // namespace
