// The built-in test pattern read through the live input: the asked format,
// sound of each frame's duration, a 1 kHz tone, a moving picture, real-time
// pace, the bounded ring, and external audio put into chosen channels.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

#include "media/ffmpeg/input/LiveInput.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

M_AV_PROPS Custom(int width, int height, double rate, int channels)
{
    M_AV_PROPS p = ZeroAVProps();
    p.vidProps.nWidth = width;
    p.vidProps.nHeight = height;
    p.vidProps.dblRate = rate;
    p.audProps.nChannels = channels;
    return p;
}

M_AV_PROPS Code(int32_t code, int channels = 0)
{
    M_AV_PROPS p = ZeroAVProps();
    p.vidProps.eVideoFormat = code;
    p.audProps.nChannels = channels;
    return p;
}

int IndexOf(FFLiveInput& input, int category, const std::string& wanted)
{
    int count = 0;
    input.CountInputs(category, count);
    for (int i = 0; i < count; ++i) {
        std::string name;
        input.GetInputName(category, i, name);
        if (name == wanted)
            return i;
    }
    return -1;
}

FFFramePtr Read(FFLiveInput& input, const M_AV_PROPS& props)
{
    IMFFramePtr frame;
    EXPECT_EQ(input.ReadFrameAs(props, 2000, frame, ""), M_OK);
    return std::dynamic_pointer_cast<FFFrame>(frame);
}

// Upward zero crossings per second of one channel over several frames.
double ToneHz(const std::vector<FFFramePtr>& frames, int channel)
{
    int crossings = 0;
    int64_t samples = 0;
    float previous = 0;
    for (const auto& frame : frames) {
        const AVFrame* audio = frame->Audio();
        const auto* plane = reinterpret_cast<const float*>(audio->extended_data[channel]);
        for (int i = 0; i < audio->nb_samples; ++i) {
            if (previous < 0 && plane[i] >= 0)
                ++crossings;
            previous = plane[i];
        }
        samples += audio->nb_samples;
    }
    return samples ? crossings * 48000.0 / double(samples) : 0;
}

class PatternTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        input_ = std::make_unique<FFLiveInput>(dir_.File("none.ini"));
        ASSERT_EQ(IndexOf(*input_, kCategorySinks, "test pattern"), 0);
        ASSERT_EQ(input_->SelectInput(kCategorySinks, 0, ""), M_OK);
    }

    TTempDir dir_;
    std::unique_ptr<FFLiveInput> input_;
};

struct FormatCase {
    const char* what;
    M_AV_PROPS props;
    int width, height, channels;
    FrameRate rate;
};

TEST_F(PatternTest, FramesComeInTheAskedFormat)
{
    const FormatCase cases[] = {
        {"720p50", Code(eMVF_HD720_50p), 1280, 720, 2, {50, 1}},
        {"NTSC", Code(eMVF_NTSC, 1), 720, 486, 1, {30000, 1001}},
        {"custom 426x240 at 29", Custom(426, 240, 29, 6), 426, 240, 6, {29, 1}},
        {"custom odd size at 25", Custom(321, 179, 25, 2), 321, 179, 2, {25, 1}},
        {"1080i", Code(eMVF_HD1080_50i), 1920, 1080, 2, {25, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FFFramePtr> frames;
        for (int i = 0; i < 8; ++i) {
            FFFramePtr frame = Read(*input_, c.props);
            ASSERT_TRUE(frame);
            frames.push_back(frame);
        }
        // Frames made before the capture saw the new format are converted on
        // the way out, or left out when their rate is not the asked one.
        for (const auto& frame : frames) {
            EXPECT_EQ(frame->Video()->width, c.width);
            EXPECT_EQ(frame->Video()->height, c.height);
            EXPECT_EQ(frame->Audio()->ch_layout.nb_channels, c.channels);
            EXPECT_EQ(frame->Flags(), 0u);
        }
        // Once made at this rate, each frame holds its tick's share of the sound
        // and the timestamps step by one frame.
        const FFFramePtr& last = frames.back();
        const FFFramePtr& before = frames[frames.size() - 2];
        EXPECT_NEAR(last->Rate(), c.rate.Value(), 1e-9);
        const int64_t tick = FrameAtUs(last->PtsUs(), c.rate);
        EXPECT_EQ(last->PtsUs(), FrameTimeUs(tick, c.rate));
        EXPECT_EQ(before->PtsUs(), FrameTimeUs(tick - 1, c.rate));
        EXPECT_EQ(last->Audio()->nb_samples, SamplesInFrame(tick, c.rate));
        EXPECT_EQ(before->Audio()->nb_samples, SamplesInFrame(tick - 1, c.rate));
    }
}

TEST_F(PatternTest, ToneOfOneKilohertzOnEveryChannel)
{
    const M_AV_PROPS props = Custom(320, 180, 30, 2);
    std::vector<FFFramePtr> frames;
    for (int i = 0; i < 15; ++i)
        frames.push_back(Read(*input_, props));
    frames.erase(frames.begin(), frames.begin() + 3);
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_NEAR(ToneHz(frames, channel), 1000, 5) << channel;
    float peak = 0;
    const auto* plane = reinterpret_cast<const float*>(frames.back()->Audio()->extended_data[0]);
    for (int i = 0; i < frames.back()->Audio()->nb_samples; ++i)
        peak = std::max(peak, std::fabs(plane[i]));
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(peak, 1.0f);
}

TEST_F(PatternTest, ThePictureMovesAndIsNotBlank)
{
    const M_AV_PROPS props = Custom(320, 180, 30, 2);
    for (int i = 0; i < 3; ++i)
        Read(*input_, props);
    FFFramePtr a = Read(*input_, props);
    FFFramePtr b = Read(*input_, props);
    const AVFrame* pa = a->Video();
    const AVFrame* pb = b->Video();
    int differing = 0, bright = 0;
    for (int y = 0; y < pa->height; ++y)
        for (int x = 0; x < pa->width; ++x) {
            uint8_t va = pa->data[0][y * pa->linesize[0] + x];
            differing += va != pb->data[0][y * pb->linesize[0] + x];
            bright += va > 100;
        }
    EXPECT_GT(differing, 100) << "consecutive frames differ";
    EXPECT_GT(bright, pa->width * pa->height / 4) << "bars, not black";
}

// Reads until a read had to wait, so the frame it gives was made just now
// (and at the asked rate, not before the input learnt of it).
FFFramePtr ReadFresh(FFLiveInput& input, const M_AV_PROPS& props)
{
    for (int i = 0; i < 100; ++i) {
        auto start = Clock::now();
        FFFramePtr frame = Read(input, props);
        if (Clock::now() - start >= 5ms && frame &&
            std::fabs(frame->Rate() - props.vidProps.dblRate) < 1e-9)
            return frame;
    }
    return nullptr;
}

TEST_F(PatternTest, FramesArePacedInRealTime)
{
    const M_AV_PROPS props = Custom(160, 90, 25, 2);
    FFFramePtr first = ReadFresh(*input_, props);
    ASSERT_TRUE(first);
    auto start = Clock::now();
    FFFramePtr last;
    for (int i = 0; i < 20; ++i)
        last = Read(*input_, props);
    // Twenty frames later by the timestamps, and no sooner by the clock.
    EXPECT_EQ(last->PtsUs() - first->PtsUs(), 20 * 40000);
    EXPECT_GE(Clock::now() - start, 19 * 40ms);
}

TEST_F(PatternTest, ReadFrameGivesTheSourcesOwnFormat)
{
    IMFFramePtr frame;
    ASSERT_EQ(input_->ReadFrame(2000, frame, ""), M_OK);
    auto made = std::dynamic_pointer_cast<FFFrame>(frame);
    EXPECT_EQ(made->Video()->width, 1280);
    EXPECT_EQ(made->Video()->height, 720);
    EXPECT_EQ(made->Audio()->ch_layout.nb_channels, 2);
}

TEST_F(PatternTest, TheRingHoldsNoMoreThanItsBuffers)
{
    ASSERT_EQ(input_->SetProperty("input.buffers", "3"), M_OK);
    Read(*input_, Custom(160, 90, 50, 2));
    // Let frames pile up unread, then look.
    auto deadline = Clock::now() + 5s;
    std::string taken;
    for (;;) {
        input_->GetAttribute("stat::frames_in", taken);
        if (std::stoi(taken) >= 12 || Clock::now() > deadline)
            break;
        std::this_thread::sleep_for(20ms);
    }
    std::string buffered, overflows;
    input_->GetAttribute("stat::buffered", buffered);
    input_->GetAttribute("stat::buffers_overflow", overflows);
    EXPECT_EQ(buffered, "3");
    EXPECT_GT(std::stoi(overflows), 0);
    // The oldest went: what is read next is at most the ring's length behind
    // the frame made now.
    FFFramePtr next = Read(*input_, Custom(160, 90, 50, 2));
    FFFramePtr fresh = ReadFresh(*input_, Custom(160, 90, 50, 2));
    ASSERT_TRUE(fresh);
    EXPECT_LE(fresh->PtsUs() - next->PtsUs(), 4 * 20000);
}

TEST(PatternExternalAudio, PutsTheDevicesSoundIntoTheChosenChannels)
{
    TTempDir dir;
    std::ofstream(dir.File("sinks.ini"))
        << "[Audio]\ndesk tone=lavfi:sine=frequency=440:sample_rate=44100\n";
    FFLiveInput input(dir.File("sinks.ini"));
    const int device = IndexOf(input, kCategoryExtAudio, "desk tone");
    ASSERT_GT(device, 0);
    ASSERT_EQ(input.SetProperty("ext_audio.insert_to_channels", "1"), M_OK);
    ASSERT_EQ(input.SelectInput(kCategoryExtAudio, device, ""), M_OK);
    ASSERT_EQ(input.SelectInput(kCategorySinks, 0, ""), M_OK);

    const M_AV_PROPS props = Custom(160, 90, 30, 2);
    // Until the device's sound arrives, channel 1 carries silence.
    auto tenFramesOfTone = [&](std::chrono::seconds limit) {
        std::vector<FFFramePtr> frames;
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            frames.push_back(Read(input, props));
            if (frames.size() > 10)
                frames.erase(frames.begin());
            if (frames.size() == 10 && std::fabs(ToneHz(frames, 1) - 440) < 5)
                break;
        }
        return frames;
    };
    std::vector<FFFramePtr> frames = tenFramesOfTone(10s);
    EXPECT_NEAR(ToneHz(frames, 1), 440, 5) << "channel 1: the device";
    EXPECT_NEAR(ToneHz(frames, 0), 1000, 5) << "channel 0: the sink's own sound";

    // A new sink selection keeps the external audio.
    ASSERT_EQ(input.CloseInput(), M_OK);
    ASSERT_EQ(input.SelectInput(kCategorySinks, 0, ""), M_OK);
    frames = tenFramesOfTone(10s);
    EXPECT_NEAR(ToneHz(frames, 1), 440, 5);
    EXPECT_NEAR(ToneHz(frames, 0), 1000, 5);
}

} // namespace
