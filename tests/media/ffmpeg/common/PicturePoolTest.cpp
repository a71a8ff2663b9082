// Pictures taken from a pool: reused once let go, freed when a burst is over,
// laid out as FFmpeg lays out its own, and safe to hold past the pool's end.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <thread>
#include <vector>

#include "media/ffmpeg/common/PicturePool.h"
#include "media/ffmpeg/convert/PictureScaler.h"
#include "media/ffmpeg/input/TestPattern.h"
#include "media/ffmpeg/preview/PreviewScaler.h"

namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct HandClock {
    PicturePool::Clock::time_point now{};
    std::function<PicturePool::Clock::time_point()> Fn()
    {
        return [this] { return now; };
    }
};

AvFramePtr Picture(int width, int height, AVPixelFormat format)
{
    AvFramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    av_image_fill_black(frame->data, std::vector<ptrdiff_t>(frame->linesize, frame->linesize + 4).data(), format,
                        AVCOL_RANGE_MPEG, width, height);
    return frame;
}

std::vector<AvFramePtr> Take(PicturePool& pool, int count, int width = 64, int height = 48)
{
    std::vector<AvFramePtr> held;
    for (int i = 0; i < count; ++i)
        held.push_back(pool.Get(width, height, AV_PIX_FMT_YUV420P));
    return held;
}

TEST(PicturePool, APictureLetGoIsHandedOutAgain)
{
    PicturePool pool;
    uint8_t* first = nullptr;
    for (int i = 0; i < 100; ++i) {
        AvFramePtr picture = pool.Get(1280, 720, AV_PIX_FMT_YUV420P);
        ASSERT_TRUE(picture);
        if (!first)
            first = picture->data[0];
        EXPECT_EQ(picture->data[0], first);
    }
    EXPECT_EQ(pool.Made(), 1u);
}

TEST(PicturePool, PicturesStillHeldAreNeverShared)
{
    PicturePool pool;
    std::vector<AvFramePtr> held = Take(pool, 5);
    for (size_t i = 0; i < held.size(); ++i)
        for (size_t j = i + 1; j < held.size(); ++j)
            EXPECT_NE(held[i]->data[0], held[j]->data[0]);
    EXPECT_EQ(pool.Made(), 5u);
    // A second reference keeps the buffer out of the pool too.
    AvFramePtr copy(av_frame_clone(held[0].get()));
    held[0].reset();
    AvFramePtr next = pool.Get(64, 48, AV_PIX_FMT_YUV420P);
    EXPECT_NE(next->data[0], copy->data[0]);
    EXPECT_EQ(pool.Made(), 6u);
}

TEST(PicturePool, WhatABurstMadeIsFreedOnceASteadyStreamLeavesItIdle)
{
    HandClock clock;
    PicturePool pool(10s, clock.Fn());
    Take(pool, 20);  // a writer's queue filled and emptied at once
    EXPECT_EQ(pool.Live(), 20u);
    // A steady stream holds one picture at a time, a frame every 40 ms.
    for (int i = 0; i < 300; ++i) {
        clock.now += 40ms;
        AvFramePtr picture = pool.Get(64, 48, AV_PIX_FMT_YUV420P);
        ASSERT_TRUE(picture);
    }
    EXPECT_EQ(pool.Made(), 20u) << "the stream took pictures the burst had made";
    EXPECT_LE(pool.Live(), 2u);
}

TEST(PicturePool, ANewSizeLetsTheOldBuffersGoEvenThoseHeld)
{
    PicturePool pool;
    std::vector<AvFramePtr> held = Take(pool, 3);
    Take(pool, 2);  // two more, let go at once: idle in the pool
    EXPECT_EQ(pool.Live(), 5u);
    AvFramePtr larger = pool.Get(640, 480, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(larger);
    EXPECT_EQ(pool.Live(), 4u);  // the idle two freed, the new one made
    held.clear();
    EXPECT_EQ(pool.Live(), 1u);  // held ones of the old size are freed as they come back
    EXPECT_EQ(pool.Idle(), 0u);
}

TEST(PicturePool, APictureOutlivesItsPool)
{
    AvFramePtr picture;
    {
        PicturePool pool;
        picture = pool.Get(320, 240, AV_PIX_FMT_YUV420P);
        ASSERT_TRUE(picture);
        Take(pool, 3);
    }
    // Still writable and readable; the sanitizers see the buffer freed with the frame.
    std::memset(picture->data[0], 0x55, size_t(picture->linesize[0]) * picture->height);
    EXPECT_EQ(picture->data[0][picture->linesize[0] * 239], 0x55);
    picture.reset();
}

TEST(PicturePool, PicturesComeBackFromOtherThreads)
{
    PicturePool pool;
    for (int round = 0; round < 50; ++round) {
        std::vector<AvFramePtr> held = Take(pool, 4);
        std::thread([held = std::move(held)]() mutable { held.clear(); }).join();
    }
    EXPECT_LE(pool.Made(), 4u);
}

// As av_frame_get_buffer() lays a picture out, so FFmpeg's routines take it.
struct TLayoutCase {
    int width, height;
    AVPixelFormat format;
};

class PicturePoolLayout : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(PicturePoolLayout, LinesAndPlanesAreAsFFmpegMakesThem)
{
    const TLayoutCase c = GetParam();
    PicturePool pool;
    AvFramePtr pooled = pool.Get(c.width, c.height, c.format);
    ASSERT_TRUE(pooled);
    AvFramePtr own = Picture(c.width, c.height, c.format);
    ASSERT_TRUE(own);
    EXPECT_TRUE(av_frame_is_writable(pooled.get()));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(!pooled->data[i], !own->data[i]) << "plane " << i;
        EXPECT_GE(pooled->linesize[i], own->linesize[i]) << "plane " << i;
        EXPECT_EQ(pooled->linesize[i] % 32, 0) << "plane " << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pooled->data[i]) % 32, 0u) << "plane " << i;
    }
    // Every line of every plane lies inside the buffer.
    int heights[4] = {};
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(c.format);
    for (int i = 0; i < 4 && pooled->data[i]; ++i) {
        heights[i] = (i == 1 || i == 2) ? AV_CEIL_RSHIFT(c.height, desc->log2_chroma_h) : c.height;
        const uint8_t* end = pooled->data[i] + size_t(pooled->linesize[i]) * heights[i];
        EXPECT_LE(end, pooled->buf[0]->data + pooled->buf[0]->size) << "plane " << i;
    }
    // FFmpeg copies into it as into its own.
    EXPECT_GE(av_frame_copy(pooled.get(), own.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, PicturePoolLayout,
                         ::testing::Values(TLayoutCase{1280, 720, AV_PIX_FMT_YUV420P},
                                           TLayoutCase{1918, 1078, AV_PIX_FMT_YUV420P},
                                           TLayoutCase{33, 17, AV_PIX_FMT_YUV420P},
                                           TLayoutCase{640, 360, AV_PIX_FMT_NV12},
                                           TLayoutCase{320, 240, AV_PIX_FMT_RGB32},
                                           TLayoutCase{720, 576, AV_PIX_FMT_YUYV422}));

TEST(PicturePool, ASizeOrFormatThatCannotBeLaidOutGivesNothing)
{
    PicturePool pool;
    EXPECT_FALSE(pool.Get(0, 720, AV_PIX_FMT_YUV420P));
    EXPECT_FALSE(pool.Get(1280, -1, AV_PIX_FMT_YUV420P));
    EXPECT_FALSE(pool.Get(1280, 720, AV_PIX_FMT_NONE));
    EXPECT_FALSE(pool.Get(1 << 20, 1 << 20, AV_PIX_FMT_YUV420P));
    EXPECT_TRUE(pool.Get(1280, 720, AV_PIX_FMT_YUV420P));
    EXPECT_EQ(pool.Made(), 1u);
}

// Where the engine makes pictures, a stream of them makes a few buffers, not one each.
TEST(PicturesOnTheFramePath, TheScalerMakesNoPicturePerPicture)
{
    AvFramePtr source = Picture(640, 360, AV_PIX_FMT_YUYV422);
    ASSERT_TRUE(source);
    PictureScaler scaler;
    std::vector<AvFramePtr> inFlight;  // what a writer's queue holds
    for (int i = 0; i < 200; ++i) {
        AvFramePtr out;
        ScaleFault fault;
        ASSERT_GE(scaler.Scale(source.get(), {1280, 720, AV_PIX_FMT_YUV420P}, out, fault), 0);
        inFlight.push_back(std::move(out));
        if (inFlight.size() > 3)
            inFlight.erase(inFlight.begin());
    }
    EXPECT_LE(scaler.PicturesMade(), 4u);
}

TEST(PicturesOnTheFramePath, TheTestPatternFreesPicturesABurstLeftIdle)
{
    HandClock clock;
    PatternPainter painter(10s, clock.Fn());
    FrameGeometry geometry;
    geometry.width = 320;
    geometry.height = 240;
    geometry.rate = {30, 1};
    std::vector<AvFramePtr> held;
    for (int i = 0; i < 20; ++i)
        held.push_back(painter.Paint(geometry, i));
    EXPECT_EQ(painter.Recycled(), 20u);
    held.clear();
    for (int i = 20; i < 20 + 30 * 15; ++i) {
        clock.now += 33ms;
        AvFramePtr picture = painter.Paint(geometry, i);
        ASSERT_TRUE(picture);
    }
    EXPECT_LE(painter.Recycled(), 2u);
}

TEST(PicturesOnTheFramePath, AShownPreviewDrawsIntoTheImagesItKeeps)
{
    AvFramePtr source = Picture(1280, 720, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(source);
    PreviewScaler scaler;
    QImage onScreen;
    for (int i = 0; i < 100; ++i) {
        QImage picture;
        std::string error;
        ASSERT_TRUE(scaler.Convert(source.get(), QSize(320, 180), picture, error)) << error;
        onScreen = picture;  // the screen keeps the last one until the next arrives
    }
    EXPECT_LE(scaler.ImagesMade(), 3);
    // What the screen holds is never drawn over.
    QImage held = onScreen;
    const QRgb before = held.pixel(10, 10);
    QImage next;
    std::string error;
    AvFramePtr white = Picture(1280, 720, AV_PIX_FMT_YUV420P);
    std::memset(white->data[0], 235, size_t(white->linesize[0]) * 720);
    ASSERT_TRUE(scaler.Convert(white.get(), QSize(320, 180), next, error)) << error;
    EXPECT_EQ(held.pixel(10, 10), before);
    EXPECT_NE(next.pixel(10, 10), before);
}

} // namespace
