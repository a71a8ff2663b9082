// The converters a frame's ConvertFrame keeps between calls: results as a
// fresh scaler gives them, one converter per source format and target reused,
// a bounded number kept, and a deinterlaced stream that sees each picture's
// neighbour.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <thread>
#include <vector>

#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/convert/PictureConverters.h"

namespace {

// Checks converter results against reference pictures and counts how many converters get built.
// Make turns a Picture into a patterned frame and Target describes the wanted output; both go
// through PictureConverters::Convert, while Alone runs the same frame through fresh objects that
// have no history. SamePixels then compares the two results, and Made() tells reuse from
// rebuilding. Timestamps matter as well as pixels: a deinterlaced result depends on whether the
// previous call was one frame earlier.
struct Picture {
    int width;
    int height;
    AVPixelFormat format;
    bool interlaced;
    int seed;  // the pattern: pictures with other seeds differ everywhere
};

// Rows round up for every plane but the first: 1080 lines give 540 chroma rows in 4:2:0 and all
// 1080 in 4:2:2. This suits the three-plane formats used here; a fourth, alpha plane would be
// counted as chroma.
int PlaneRows(const AVFrame* frame, int plane)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    return plane == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
}

AvFramePtr Make(const Picture& p)
{
    AvFramePtr frame = MakeAvFrame();
    frame->format = p.format;
    frame->width = p.width;
    frame->height = p.height;
    frame->sample_aspect_ratio = AVRational{1, 1};
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    // Writes each row up to linesize, so the padding right of the picture holds the pattern too.
    // With seed 1, the byte at x 2, y 1 is 14 + 60 + 31 = 105; an odd seed steps 60 per line, an
    // even one 13.
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane)
        for (int y = 0; y < PlaneRows(frame.get(), plane); ++y)
            for (int x = 0; x < frame->linesize[plane]; ++x)
                frame->data[plane][y * frame->linesize[plane] + x] =
                    uint8_t((x * 7 + y * (p.seed % 2 ? 60 : 13) + p.seed * 31) & 0xff);
    frame->interlaced_frame = p.interlaced;
    frame->top_field_first = 1;
    return frame;
}

FrameGeometry Target(int width, int height, bool deinterlace = false)
{
    FrameGeometry g;
    g.width = width;
    g.height = height;
    g.rate = RateFromDouble(25);
    g.deinterlace = deinterlace;
    return g;
}

// Both frames must have three 8-bit planes with chroma halved across, since planes 0 to 2 are read
// without a check.
bool SamePixels(const AVFrame* a, const AVFrame* b)
{
    if (a->width != b->width || a->height != b->height || a->format != b->format)
        return false;
    // Only visible bytes are compared, row by row, because line sizes and padding may differ
    // between two equal pictures. Chroma width rounds up, so 33 gives 17.
    const int widths[3] = {a->width, (a->width + 1) / 2, (a->width + 1) / 2};
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < PlaneRows(a, plane); ++y)
            if (std::memcmp(a->data[plane] + y * a->linesize[plane],
                            b->data[plane] + y * b->linesize[plane], widths[plane]) != 0)
                return false;
    return true;
}

// What a frame converted on its own gives: a fresh deinterlacer flushed after
// the one picture, then a fresh scaler.
AvFramePtr Alone(const AVFrame* in, const FrameGeometry& g, bool deinterlace)
{
    AvFramePtr source;
    std::string error;
    if (deinterlace) {
        Deinterlacer deinterlacer;
        std::vector<AvFramePtr> ready;
        EXPECT_GE(deinterlacer.Push(in, false, ready, error), 0) << error;
        // The deinterlacer may hold a picture back until it sees the next one; flushing makes it
        // give up this one without a neighbour.
        EXPECT_GE(deinterlacer.Flush(ready, error), 0) << error;
        EXPECT_FALSE(ready.empty());
        source = std::move(ready.front());
    }
    VideoScaler scaler;
    AvFramePtr out;
    EXPECT_GE(scaler.Scale(source ? source.get() : in, g.width, g.height, out, error), 0) << error;
    return out;
}

constexpr int64_t kIntervalUs = 40000;  // 25 frames a second

TEST(FrameConverters, ReusedPerSourceFormatAndTarget)
{
    struct Call {
        Picture picture;
        int targetWidth;
        int targetHeight;
        bool deinterlace;
    };
    const Picture p1080{1920, 1080, AV_PIX_FMT_YUV420P, false, 1};
    const Picture p720{1280, 720, AV_PIX_FMT_YUV420P, false, 2};
    const Picture p1080yuv422{1920, 1080, AV_PIX_FMT_YUV422P, false, 3};
    const Picture i1080{1920, 1080, AV_PIX_FMT_YUV420P, true, 4};
    auto small = [](int i) { return Picture{64 + 16 * i, 48, AV_PIX_FMT_YUV420P, false, i}; };
    struct Case {
        const char* name;
        std::vector<Call> calls;
        // Converters expected to be built over all the calls. In the size change case the third
        // call goes back to the first source and finds its converter still kept, so 2 and not 3.
        int64_t made;
    } cases[] = {
        {"progressive 1080p", {{p1080, 1280, 720, false}, {p1080, 1280, 720, false}, {p1080, 1280, 720, false}}, 1},
        {"interlaced 1080i", {{i1080, 1920, 1080, true}, {i1080, 1920, 1080, true}, {i1080, 1920, 1080, true}}, 1},
        {"size change between calls", {{p1080, 640, 360, false}, {p720, 640, 360, false}, {p1080, 640, 360, false}}, 2},
        {"target change between calls",
         {{p1080, 1280, 720, false}, {p1080, 640, 360, false}, {p1080, 1280, 720, false}},
         2},
        {"two formats alternating",
         {{p1080, 1280, 720, false}, {p1080yuv422, 1280, 720, false}, {p1080, 1280, 720, false},
          {p1080yuv422, 1280, 720, false}},
         2},
        {"more formats than kept, least recent dropped",
         {{small(0), 32, 32, false}, {small(1), 32, 32, false}, {small(2), 32, 32, false},
          {small(3), 32, 32, false}, {small(4), 32, 32, false}, {small(0), 32, 32, false},
          {small(4), 32, 32, false}},
         6},
    };
    // In that case small(0) to small(3) fill the four places and small(4) pushes out small(0).
    // Asking for small(0) again builds a sixth, and the last small(4) is still kept. Another kKept
    // would need another list of calls and count.
    static_assert(PictureConverters::kKept == 4, "the last case drops the first of five");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so Made() counts from zero.
        PictureConverters converters;
        int64_t ptsUs = 0;
        for (const auto& call : c.calls) {
            AvFramePtr in = Make(call.picture);
            FrameGeometry g = Target(call.targetWidth, call.targetHeight, call.deinterlace);
            AvFramePtr out;
            std::string error;
            ASSERT_EQ(converters.Convert(in.get(), ptsUs, 25, g, out, error), 0) << error;
            EXPECT_EQ(out->width, call.targetWidth);
            EXPECT_EQ(out->height, call.targetHeight);
            EXPECT_EQ(out->format, kEngineVideoFormat);
            EXPECT_FALSE(out->interlaced_frame);
            // Deinterlaced output is left out, as from the second picture on it may draw on the
            // one before, which Alone never sees.
            if (!call.deinterlace) {  // progressive pictures come out exactly as before
                EXPECT_TRUE(SamePixels(out.get(), Alone(in.get(), g, false).get()));
            }
            ptsUs += kIntervalUs;
        }
        EXPECT_EQ(converters.Made(), c.made);
    }
}

TEST(FrameConverters, DeinterlacedStreamSeesTheNeighbour)
{
    const FrameGeometry g = Target(320, 240, true);
    AvFramePtr first = Make({320, 240, AV_PIX_FMT_YUV420P, true, 5});
    AvFramePtr second = Make({320, 240, AV_PIX_FMT_YUV420P, true, 6});
    // The reference for "no neighbour used": if the stream's second output equals it, the first
    // picture had no influence.
    const AvFramePtr secondAlone = Alone(second.get(), g, true);
    struct Case {
        const char* name;
        int64_t secondPtsUs;  // the first is at 0
        bool neighbourSeen;
    } cases[] = {
        {"next frame", kIntervalUs, true},
        {"after a gap", 10 * kIntervalUs, false},
        {"earlier than the one before", -kIntervalUs, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureConverters converters;
        AvFramePtr out;
        std::string error;
        ASSERT_EQ(converters.Convert(first.get(), 0, 25, g, out, error), 0) << error;
        // The first picture has no neighbour: as a frame converted on its own.
        EXPECT_TRUE(SamePixels(out.get(), Alone(first.get(), g, true).get()));
        ASSERT_EQ(converters.Convert(second.get(), c.secondPtsUs, 25, g, out, error), 0) << error;
        // Differing pixels prove the first picture was used. At 40000 us it must be; at 400000 or
        // -40000 us it must not.
        EXPECT_EQ(!SamePixels(out.get(), secondAlone.get()), c.neighbourSeen);
        // A break in time drops the history but not the converter.
        EXPECT_EQ(converters.Made(), 1);
    }
}

TEST(FrameConverters, ThreadsConvertAtOnce)
{
    PictureConverters converters;
    // Each thread has its own source width and its own timestamps from 0, so the shared object
    // gets interleaved calls whose times do not form one stream. Deinterlacing is switched on for
    // odd i only.
    auto work = [&](int width) {
        AvFramePtr in = Make({width, 96, AV_PIX_FMT_YUV420P, true, width});
        for (int i = 0; i < 30; ++i) {
            AvFramePtr out;
            std::string error;
            ASSERT_EQ(converters.Convert(in.get(), i * kIntervalUs, 25, Target(64, 48, i % 2), out,
                                         error),
                      0)
                << error;
            EXPECT_EQ(out->width, 64);
        }
    };
    std::thread a(work, 128);
    std::thread b(work, 160);
    // Both threads must end before Made() is read and before converters, which they use by
    // reference, goes out of scope.
    a.join();
    b.join();
    // Sixty calls cover four combinations of source width and deinterlacing. The bound leaves room
    // for building some twice, but not for one per call.
    EXPECT_LE(converters.Made(), 8);
}

} // namespace
