// What a frame's conversion on request costs per 1080 picture: with the
// converters made for every frame (a yadif graph flushed after the one
// picture and a new scaler, as a frame converted on its own needs) against
// the converters kept between frames.
//
//   bench_convert_frame [--frames 100]
//
// Exits 1 when the kept converters are not cheaper.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/convert/PictureConverters.h"

namespace {

// Builds a synthetic 4:2:0 picture whose even and odd rows differ sharply, so its two fields never
// match. Returns null when the buffer can't be allocated.
AvFramePtr Picture1080(bool interlaced, int seed)
{
    AvFramePtr frame = MakeAvFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 1920;
    frame->height = 1080;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane ? 540 : 1080;
        // Steps by linesize, which may exceed the visible width, and fills that padding too. With
        // seed 1, even rows hold 201 and odd rows 41.
        for (int y = 0; y < rows; ++y)
            std::memset(frame->data[plane] + y * frame->linesize[plane],
                        (y % 2 ? 40 : 200) + seed % 16, frame->linesize[plane]);
    }
    frame->interlaced_frame = interlaced;
    frame->top_field_first = 1;
    return frame;
}

// The costly side: both converters live only for this call. A negative return means failure.
int MadeEveryFrame(const AVFrame* in, const FrameGeometry& g, bool deinterlace, AvFramePtr& out)
{
    std::string error;
    AvFramePtr source;
    if (deinterlace) {
        Deinterlacer deinterlacer;
        std::vector<AvFramePtr> ready;
        // The flush is needed because yadif holds a picture back until it sees the next one, and
        // here no next one comes.
        if (deinterlacer.Push(in, false, ready, error) < 0 || deinterlacer.Flush(ready, error) < 0 ||
            ready.empty())
            return -1;
        source = std::move(ready.front());
    }
    VideoScaler scaler;
    return scaler.Scale(source ? source.get() : in, g.width, g.height, out, error);
}

// Averages wall time over all calls; 100 calls in 500 ms give 5. The first failure ends the run
// with -1, which callers must not take for a time.
double MsPerFrame(int frames, const std::function<int(int)>& convert)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        if (convert(i) < 0)
            return -1;
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / frames;
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 100;
    // Stops one short of argc so a value always follows the name. Zero or text that isn't a number
    // becomes 1, which keeps the division by frames valid.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--frames")
            frames = std::max(1, std::atoi(argv[i + 1]));
    std::printf("target: converters kept cost less per frame than converters made per frame\n");

    struct Case {
        const char* name;
        bool interlaced;
        int width;
        int height;
    } cases[] = {{"1080i deinterlaced", true, 1920, 1080}, {"1080p to 720p", false, 1280, 720}};
    bool cheaper = true;
    for (const auto& c : cases) {
        // Four pictures are built before timing starts and used in turn, so filling them costs
        // neither side anything.
        std::vector<AvFramePtr> pictures;
        for (int i = 0; i < 4; ++i)
            pictures.push_back(Picture1080(c.interlaced, i));
        FrameGeometry g;
        g.width = c.width;
        g.height = c.height;
        g.rate = RateFromDouble(25);
        g.deinterlace = c.interlaced;
        const double made = MsPerFrame(frames, [&](int i) {
            AvFramePtr out;
            return MadeEveryFrame(pictures[i % 4].get(), g, c.interlaced, out);
        });
        // Outlives the timed loop but not the case, so the kept figure includes one first-time
        // setup, spread over the frames.
        PictureConverters converters;
        const double kept = MsPerFrame(frames, [&](int i) {
            AvFramePtr out;
            std::string error;
            // Timestamps advance 40000 per frame, a 25th of a million. The cast comes before the
            // product, which would overflow an int from frame 53688.
            return converters.Convert(pictures[i % 4].get(), int64_t(i) * 40000, 25, g, out, error);
        });
        std::printf("%-20s made every frame %6.2f ms/frame, kept %6.2f ms/frame\n", c.name, made,
                    kept);
        // Both must be positive, or a failed kept run at -1 would count as cheaper. One lost case
        // fails the whole bench.
        cheaper = cheaper && made > 0 && kept > 0 && kept < made;
    }
    return cheaper ? 0 : 1;
}
