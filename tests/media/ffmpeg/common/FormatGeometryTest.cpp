// What a frame format record turns into: size, exact rate, interlace, aspect,
// channel count, and the fall-backs when the record leaves something open.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/AVPropsRecord.h"
#include "media/ffmpeg/common/FormatGeometry.h"

namespace {

// A zero leaves that field open for ResolveGeometry to settle, so Record(code) alone asks for
// nothing but the code.
M_AV_PROPS Record(int32_t code, int width = 0, int height = 0, double rate = 0, int32_t interlace = 0,
                  int channels = 0)
{
    return AVPropsRecord(code, width, height, rate, interlace, channels);
}

// What a record holding only this code must resolve to. Rates are exact fractions: {30000, 1001}
// is the 29.97 family and must not come back as a rounded value.
struct CatalogueCase {
    int32_t code;
    int width;
    int height;
    FrameRate rate;
    bool interlaced;
};

TEST(FormatGeometry, EveryCatalogueCodeHasItsSizeAndRate)
{
    const CatalogueCase cases[] = {
        {1, 720, 486, {30000, 1001}, false},  {2, 720, 486, {24000, 1001}, false},
        {3, 720, 486, {30000, 1001}, false},  {4, 768, 576, {25, 1}, false},
        {6, 1280, 720, {50, 1}, false},       {7, 1280, 720, {60000, 1001}, false},
        {8, 1280, 720, {60, 1}, false},       {9, 1920, 1080, {24000, 1001}, false},
        {10, 1920, 1080, {24, 1}, false},     {11, 1920, 1080, {25, 1}, false},
        {12, 1920, 1080, {30000, 1001}, false}, {13, 1920, 1080, {30, 1}, false},
        {14, 1920, 1080, {25, 1}, true},      {15, 1920, 1080, {30000, 1001}, true},
        {16, 1920, 1080, {30, 1}, true},      {17, 1920, 1080, {50, 1}, false},
        {18, 1920, 1080, {60000, 1001}, false}, {19, 1920, 1080, {60, 1}, false},
        {20, 2048, 1080, {24000, 1001}, false}, {21, 2048, 1080, {24, 1}, false},
        {22, 2048, 1080, {25, 1}, false},     {23, 2048, 1080, {50, 1}, false},
        {24, 2048, 1080, {60000, 1001}, false}, {25, 2048, 1080, {60, 1}, false},
        {26, 2048, 1556, {24000, 1001}, false}, {27, 2048, 1556, {24, 1}, false},
        {28, 2048, 1556, {25, 1}, false},     {40, 3840, 2160, {25, 1}, false},
    };
    // The source must not leak into a catalogue format.
    const SourceGeometry source{640, 480, {15, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        FrameGeometry g = ResolveGeometry(Record(c.code), source);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.rate, c.rate);
        EXPECT_EQ(g.interlaced, c.interlaced);
        EXPECT_FALSE(g.deinterlace);
        // The record asks for 0 channels, which means stereo and is not reported as a problem.
        EXPECT_EQ(g.channels, 2);
        EXPECT_TRUE(g.problem.empty()) << g.problem;
    }
}

// A problem does not mean there is no result: the geometry is still filled with usable fall-back
// values, and the text only reports that something in the record was refused.
struct RecordCase {
    const char* what;
    M_AV_PROPS props;
    SourceGeometry source;
    int width;
    int height;
    FrameRate rate;
    bool problem;
};

// Size and rate fall back separately, each from the record to the source and then to 1280x720 at
// 30. In "negative size" the width of -5 is refused, so 1024x576 comes from the camera, yet the
// record's own rate of 30 stays. A size counts only as a pair: 640 by 0 is refused whole. Zero for
// both, or a zero rate, is simply open and no problem.
TEST(FormatGeometry, CustomRecordsAndTheirFallBacks)
{
    const SourceGeometry none{};
    const SourceGeometry camera{1024, 576, {25, 1}};
    // The doubles must become exact fractions: 29.97 is taken as 30000/1001 and 12.5 as 25/2. Of
    // the catalogue codes here, 40 accepts the record's rate and uses 25 when that is absurd,
    // while 6 keeps its own 50 whatever the record says.
    const RecordCase cases[] = {
        {"custom size and rate", Record(0, 426, 240, 29), none, 426, 240, {29, 1}, false},
        {"NTSC rate as a double", Record(0, 640, 360, 29.97), none, 640, 360, {30000, 1001}, false},
        {"fractional rate", Record(0, 640, 360, 12.5), none, 640, 360, {25, 2}, false},
        {"no size takes the source's", Record(0, 0, 0, 30), camera, 1024, 576, {30, 1}, false},
        {"no rate takes the source's", Record(0, 640, 360, 0), camera, 640, 360, {25, 1}, false},
        {"nothing and no source", Record(0), none, 1280, 720, {30, 1}, false},
        {"4K at the record's rate", Record(40, 0, 0, 50), none, 3840, 2160, {50, 1}, false},
        {"4K with an absurd rate", Record(40, 0, 0, 1e9), none, 3840, 2160, {25, 1}, true},
        {"negative size", Record(0, -5, 360, 30), camera, 1024, 576, {30, 1}, true},
        {"huge size", Record(0, 100000, 100000, 30), none, 1280, 720, {30, 1}, true},
        {"half a size", Record(0, 640, 0, 30), camera, 1024, 576, {30, 1}, true},
        {"rate NaN", Record(0, 640, 360, std::nan("")), camera, 640, 360, {25, 1}, true},
        {"rate infinite", Record(0, 640, 360, std::numeric_limits<double>::infinity()), none, 640,
         360, {30, 1}, true},
        {"negative rate", Record(0, 640, 360, -30), none, 640, 360, {30, 1}, true},
        {"unknown code read as custom", Record(5, 640, 360, 24), none, 640, 360, {24, 1}, true},
        {"catalogue code ignores a record size", Record(6, 320, 200, 10), none, 1280, 720, {50, 1},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FrameGeometry g = ResolveGeometry(c.props, c.source);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.rate, c.rate);
        // Only the presence of a problem text is compared, so its wording can change freely; it is
        // printed when the check fails.
        EXPECT_EQ(!g.problem.empty(), c.problem) << g.problem;
    }
}

// For a custom record 1 asks for interlaced output and 256 for deinterlacing, which leaves the
// result progressive. A catalogue code brings its own scan: 14 is interlaced with no request, and
// 13 stays progressive even when 1 is asked. The request 256 wins over the catalogue, so 14 with
// 256 is deinterlaced.
TEST(FormatGeometry, InterlaceAndDeinterlaceRequests)
{
    struct Case {
        int32_t code;
        int32_t interlace;
        bool interlaced;
        bool deinterlace;
    } cases[] = {
        {0, 0, false, false}, {0, 1, true, false},   {0, 256, false, true},
        {14, 0, true, false}, {14, 256, false, true}, {13, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " interlace " + std::to_string(c.interlace));
        // The size and rate are there for code 0, which has none of its own.
        FrameGeometry g = ResolveGeometry(Record(c.code, 640, 360, 25, c.interlace), {});
        EXPECT_EQ(g.interlaced, c.interlaced);
        EXPECT_EQ(g.deinterlace, c.deinterlace);
    }
}

// Zero is an open field and gives stereo without complaint; -1 and 999 also give stereo but are
// reported.
TEST(FormatGeometry, ChannelCount)
{
    struct Case {
        int asked;
        int channels;
        bool problem;
    } cases[] = {{0, 2, false}, {1, 1, false}, {6, 6, false}, {-1, 2, true}, {999, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        // Code 6 fixes the size and rate but not the sound: the channel count is still read from
        // the record.
        FrameGeometry g = ResolveGeometry(Record(6, 0, 0, 0, 0, c.asked), {});
        EXPECT_EQ(g.channels, c.channels);
        EXPECT_EQ(!g.problem.empty(), c.problem);
    }
}

// The sample aspect is the display aspect divided by the ratio of width to height. Codes 1 and 3
// are both 720x486 and differ only here: shown as 4:3 the pixel is 4*486 / (3*720) = 9/10, shown
// as 16:9 it is 16*486 / (9*720) = 6/5. Code 4, 768x576, is already 4:3 and has square pixels.
TEST(FormatGeometry, SampleAspectShowsTheDisplayAspect)
{
    struct Case {
        int32_t code;
        int num;
        int den;
    } cases[] = {{1, 9, 10}, {3, 6, 5}, {4, 1, 1}, {13, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        int num = 0, den = 0;
        SampleAspect(ResolveGeometry(Record(c.code), {}), num, den);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(den, c.den);
    }
    // An aspect given in the record is honoured for a custom size: 9*1280 / (16*720) is 1, so the
    // pixels are square. Treating the picture as landscape would stretch it.
    M_AV_PROPS portrait = Record(0, 720, 1280, 30);
    portrait.vidProps.nAspectX = 9;
    portrait.vidProps.nAspectY = 16;
    int num = 0, den = 0;
    SampleAspect(ResolveGeometry(portrait, {}), num, den);
    EXPECT_EQ(num, 1);
    EXPECT_EQ(den, 1);
}

// At 48000 samples a second, a frame at 30000/1001 lasts 1601.6 samples, so shares have to
// alternate between 1601 and 1602. Rounding each frame alike would lose or gain sound steadily.
// The check runs over a whole number of seconds, where the sum must be exact: 30000 frames last
// 1001 seconds, which is 48048000 samples.
TEST(FormatGeometry, SoundPerFrameNeverDrifts)
{
    struct Case {
        FrameRate rate;
        int frames;            // frames making a whole number of seconds
        int64_t samples;       // their sound
        int smallest, largest; // one frame's share
    } cases[] = {
        {{30, 1}, 30, 48000, 1600, 1600},
        {{25, 1}, 25, 48000, 1920, 1920},
        {{30000, 1001}, 30000, 48048000, 1601, 1602},
        {{60000, 1001}, 60000, 48048000, 800, 801},
        {{24000, 1001}, 24000, 48048000, 2002, 2002},
        {{29, 1}, 29, 48000, 1655, 1656},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate.num) + "/" + std::to_string(c.rate.den));
        int64_t total = 0;
        for (int i = 0; i < c.frames; ++i) {
            int share = SamplesInFrame(i, c.rate);
            EXPECT_GE(share, c.smallest);
            EXPECT_LE(share, c.largest);
            total += share;
        }
        EXPECT_EQ(total, c.samples);
        // The running position and the sum of the shares must agree, or sound placed by one would
        // slide against sound cut by the other.
        EXPECT_EQ(SamplesBeforeFrame(c.frames, c.rate), c.samples);
    }
}

// Frame starts seldom fall on a whole microsecond: at 30 frames a second, frame 1 starts at
// 33333.33. Cutting that to 33333 and then rounding the frame number down would give frame 0, so
// the two conversions have to round in ways that match. The large tick shows that the error does
// not build up.
TEST(FormatGeometry, TicksAndTimesRoundTrip)
{
    for (FrameRate rate : {FrameRate{30, 1}, FrameRate{30000, 1001}, FrameRate{24000, 1001},
                           FrameRate{50, 1}, FrameRate{25, 2}}) {
        for (int64_t tick : {int64_t(0), int64_t(1), int64_t(7), int64_t(1001), int64_t(123456789)}) {
            EXPECT_EQ(FrameAtUs(FrameTimeUs(tick, rate), rate), tick);
            // The last microsecond before the next frame still belongs to this one, so frames meet
            // with no gap or overlap.
            EXPECT_EQ(FrameAtUs(FrameTimeUs(tick + 1, rate) - 1, rate), tick);
        }
    }
}

} // namespace
