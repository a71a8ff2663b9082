// The frame assembler on its own: pictures and sound with a source's
// timestamps go in, frames on the ticks of the asked rate come out of the
// ring, on an input clock the test moves by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/input/InputTimeline.h"
#include "media/ffmpeg/input/LiveInputAssembler.h"
#include "media/ffmpeg/input/LiveInputRing.h"

namespace {

struct TOut {
    int64_t tick;
    int samples;  // sound samples the frame carries; -1: none
};

class FrameAssemblerTest : public ::testing::Test {
protected:
    void Make(FrameRate rate, bool audioExpected, bool stabilize = false)
    {
        rate_ = rate;
        timeline = std::make_shared<InputTimeline>([this] { return nowUs; });
        ring = std::make_shared<FrameRing>(1000);
        assembler = std::make_unique<FrameAssembler>(std::make_shared<FrameOutlet>(ring, timeline));
        FrameGeometry geometry;
        geometry.width = 32;
        geometry.height = 16;
        geometry.rate = rate;
        geometry.channels = 2;
        assembler->SetGeometry(geometry);
        assembler->SetAudioExpected(audioExpected);
        assembler->SetStabilize(stabilize);
    }

    // A picture at sourceUs: how many frames it makes.
    int Picture(int64_t sourceUs)
    {
        const int copies = assembler->Admit(sourceUs);
        if (copies > 0)
            assembler->PushVideo(AllocVideoFrame(32, 16), copies);
        return copies;
    }

    // Stereo sound of `samples` at 48 kHz from sourceUs.
    void Sound(int64_t sourceUs, int samples)
    {
        AvFramePtr audio = AllocAudioFrame(2, samples);
        ASSERT_TRUE(audio);
        FillSilence(audio.get());
        assembler->PushAudio(audio.get(), sourceUs);
    }

    std::vector<TOut> Taken()
    {
        std::vector<TOut> out;
        FFFramePtr frame;
        while (ring->TryPop(frame)) {
            out.push_back({FrameAtUs(frame->PtsUs(), rate_), frame->Audio() ? frame->Audio()->nb_samples : -1});
            EXPECT_EQ(frame->PtsUs(), FrameTimeUs(out.back().tick, rate_)) << "a frame sits on its tick";
        }
        return out;
    }

    static std::vector<int64_t> Ticks(const std::vector<TOut>& out)
    {
        std::vector<int64_t> ticks;
        for (const TOut& o : out)
            ticks.push_back(o.tick);
        return ticks;
    }

    int64_t nowUs = 0;
    FrameRate rate_;
    std::shared_ptr<InputTimeline> timeline;
    std::shared_ptr<FrameRing> ring;
    std::unique_ptr<FrameAssembler> assembler;
};

// Pictures only (the source has no sound): where each picture lands.
struct TTickCase {
    const char* name;
    FrameRate rate;
    bool stabilize;
    std::vector<int64_t> sourceUs;
    std::vector<int> copies;       // what Admit says of each picture
    std::vector<int64_t> ticks;    // the ticks that come out, in order
};

void PrintTo(const TTickCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrameAssemblerTicks : public FrameAssemblerTest, public ::testing::WithParamInterface<TTickCase> {};

TEST_P(FrameAssemblerTicks, EachPictureTakesItsTicks)
{
    const TTickCase& c = GetParam();
    Make(c.rate, false, c.stabilize);
    std::vector<int> copies;
    for (int64_t us : c.sourceUs)
        copies.push_back(Picture(us));
    assembler->Flush();
    EXPECT_EQ(copies, c.copies);
    const std::vector<TOut> out = Taken();
    EXPECT_EQ(Ticks(out), c.ticks);
    for (const TOut& o : out)
        EXPECT_EQ(o.samples, SamplesInFrame(o.tick, c.rate)) << "silence of the tick's length, tick " << o.tick;
}

constexpr int64_t kMs = 1000;

INSTANTIATE_TEST_SUITE_P(Table, FrameAssemblerTicks, ::testing::Values(
    TTickCase{"SameRate", {25, 1}, false,
              {0, 40 * kMs, 80 * kMs, 120 * kMs}, {1, 1, 1, 1}, {0, 1, 2, 3}},
    // The source's clock starts anywhere: the first picture anchors it to the input's.
    TTickCase{"SourceStartsLate", {25, 1}, false,
              {5000 * kMs, 5040 * kMs, 5080 * kMs}, {1, 1, 1}, {0, 1, 2}},
    // Jitter of under half a frame keeps each picture on its tick.
    TTickCase{"JitterKeepsTheTicks", {25, 1}, false,
              {0, 55 * kMs, 61 * kMs, 139 * kMs}, {1, 1, 1, 1}, {0, 1, 2, 3}},
    // Twice the rate: every other picture is dropped (a picture half a frame
    // early rounds to the next tick).
    TTickCase{"FasterSourceDrops", {25, 1}, false,
              {0, 20 * kMs, 40 * kMs, 60 * kMs, 80 * kMs}, {1, 1, 0, 1, 0}, {0, 1, 2}},
    // Half the rate: the ticks between stay empty, or with stabilization
    // carry a copy of the picture before.
    TTickCase{"SlowerSourceLeavesGaps", {25, 1}, false,
              {0, 80 * kMs, 160 * kMs}, {1, 1, 1}, {0, 2, 4}},
    TTickCase{"StabilizeFillsTheGaps", {25, 1}, true,
              {0, 80 * kMs, 160 * kMs}, {1, 2, 2}, {0, 1, 2, 3, 4}},
    // A picture from the past (a source clock that stepped back less than a
    // second) takes no tick that was given out.
    TTickCase{"StepBackIsDropped", {25, 1}, false,
              {0, 40 * kMs, 80 * kMs, 40 * kMs, 120 * kMs}, {1, 1, 1, 0, 1}, {0, 1, 2, 3}},
    // More than a second away: a new stretch, right after the last tick.
    TTickCase{"JumpStartsANewStretch", {25, 1}, false,
              {0, 40 * kMs, 9000 * kMs, 9040 * kMs, 100 * kMs}, {1, 1, 1, 1, 1}, {0, 1, 2, 3, 4}},
    TTickCase{"NtscRate", {30000, 1001}, false,
              {0, 33367, 66733, 100100}, {1, 1, 1, 1}, {0, 1, 2, 3}}),
    [](const ::testing::TestParamInfo<TTickCase>& info) { return std::string(info.param.name); });

TEST_F(FrameAssemblerTest, TimeWithoutPicturesStartsTheNextStretchAtNow)
{
    Make({25, 1}, false);
    Picture(0);
    Picture(40 * kMs);
    nowUs = 2000 * kMs;  // the source reconnects two seconds later
    assembler->Discontinuity();
    EXPECT_EQ(Picture(0), 1);
    assembler->Flush();
    EXPECT_EQ(Ticks(Taken()), (std::vector<int64_t>{0, 1, 50}));
}

TEST_F(FrameAssemblerTest, EachFrameCarriesExactlyItsTicksSound)
{
    // 29.97: 1601 and 1602 samples by turns, never drifting.
    const FrameRate rate{30000, 1001};
    Make(rate, true);
    const int frames = 30;
    // Sound ahead of the pictures, in packets of 1024 as a decoder gives them.
    const int64_t total = SamplesBeforeFrame(frames, rate);
    for (int64_t at = 0; at < total; at += 1024)
        Sound(at * 1000000 / 48000, 1024);
    for (int i = 0; i < frames; ++i)
        Picture(FrameTimeUs(i, rate));
    const std::vector<TOut> out = Taken();
    ASSERT_EQ(static_cast<int>(out.size()), frames);
    int64_t sum = 0;
    for (const TOut& o : out) {
        EXPECT_EQ(o.samples, SamplesInFrame(o.tick, rate)) << "tick " << o.tick;
        sum += o.samples;
    }
    EXPECT_EQ(sum, total);
}

TEST_F(FrameAssemblerTest, PicturesWaitForTheirSoundThenGoWithSilence)
{
    Make({25, 1}, true);
    // Half a second of pictures (12 at 25 fps) waits for sound that does not come.
    for (int i = 0; i < 12; ++i)
        Picture(i * 40 * kMs);
    EXPECT_TRUE(Taken().empty()) << "pictures wait for their sound";
    Picture(12 * 40 * kMs);
    EXPECT_EQ(Ticks(Taken()), (std::vector<int64_t>{0})) << "the oldest goes with silence";
    // The sound comes: the waiting pictures go with it.
    Sound(40 * kMs, 48000);
    const std::vector<TOut> out = Taken();
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out.front().tick, 1);
    EXPECT_EQ(out.back().tick, 12);
    for (const TOut& o : out)
        EXPECT_EQ(o.samples, 1920);
}

TEST_F(FrameAssemblerTest, NoSignalTicksMoveWaitingPicturesPastThem)
{
    Make({25, 1}, true);
    timeline->SetSinkSelected(true);
    timeline->SetNoSignal(true, 100);
    Sound(0, 1920);
    Picture(0);
    ASSERT_EQ(Ticks(Taken()), (std::vector<int64_t>{0}));
    // The next pictures wait for their sound while the feed counts as lost
    // and the reader shows no-signal pictures on their ticks.
    Picture(40 * kMs);
    Picture(80 * kMs);
    nowUs = 400 * kMs;
    int64_t wakeUs = 0;
    std::vector<int64_t> noSignal;
    while (auto tick = timeline->TakeNoSignalTick({25, 1}, wakeUs))
        noSignal.push_back(*tick);
    ASSERT_FALSE(noSignal.empty()) << "the reader took ticks";
    Sound(40 * kMs, 3840);
    const std::vector<int64_t> ticks = Ticks(Taken());
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_GT(ticks[0], noSignal.back()) << "never on a tick the reader took";
    EXPECT_EQ(ticks[1], ticks[0] + 1);
}

} // namespace
