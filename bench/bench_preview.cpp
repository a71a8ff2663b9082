// What the preview costs the program thread that pushes to it: nothing with
// monitoring off, one scale to the panel's size per picture with video on.
//
//   bench_preview [--benchmark_filter=...]

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <benchmark/benchmark.h>
#include <cstring>

#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/preview/Preview.h"
#include "media/ffmpeg/preview/PreviewLevels.h"
#include "media/ffmpeg/preview/PreviewScaler.h"

namespace {

// The main window's preview panel.
const QSize kPanel(550, 311);

// The caller owns the frame; null when no buffer could be had.
AVFrame* GreyPicture(int width, int height)
{
    AVFrame* video = av_frame_alloc();
    video->format = AV_PIX_FMT_YUV420P;
    video->width = width;
    video->height = height;
    // The buffer is sized from the format, width and height, so these must be set first.
    if (av_frame_get_buffer(video, 0) < 0)
        return nullptr;
    // The two chroma planes have half the rows, rounded up: 540 for a height of 1080. 128 is
    // mid-grey in the first plane and no colour in the others; whole lines are filled, padding
    // included.
    for (int plane = 0; plane < 3; ++plane) {
        int rows = plane ? (height + 1) / 2 : height;
        std::memset(video->data[plane], 128, size_t(video->linesize[plane]) * rows);
    }
    return video;
}

// A square wave at half of full scale, the same in both channels: 24 samples at -0.5, then 24 at
// 0.5, a period of 48. The caller owns the frame.
AVFrame* ToneAudio(int samples)
{
    AVFrame* audio = av_frame_alloc();
    audio->format = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = kEngineSampleRate;
    audio->nb_samples = samples;
    av_channel_layout_default(&audio->ch_layout, 2);
    if (av_frame_get_buffer(audio, 0) < 0)
        return nullptr;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            reinterpret_cast<float*>(audio->data[c])[i] = (i / 24) % 2 ? 0.5f : -0.5f;
    return audio;
}

void BM_PushFrameMonitoringOff(benchmark::State& state)
{
    FFPreview preview;
    // Built once outside the loop, so that only the push is timed. 1600 samples last one picture
    // at 30 a second and 48 kHz.
    IMFFramePtr frame = FFFrame::Adopt(AvFramePtr(GreyPicture(1920, 1080)), AvFramePtr(ToneAudio(1600)), 0, 30.0, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(preview.PushFrame(frame, 0, ""));
}
BENCHMARK(BM_PushFrameMonitoringOff);

void BM_ScaleToPanel(benchmark::State& state)
{
    AVFrame* video = GreyPicture(int(state.range(0)), int(state.range(1)));
    // Scaler and target picture live across the passes, as for a running preview, so whatever they
    // keep between calls is set up once.
    PreviewScaler scaler;
    QImage picture;
    std::string error;
    for (auto _ : state) {
        if (!scaler.Convert(video, kPanel, picture, error)) {
            // SkipWithError does not leave the loop by itself; the break does, and the frame is
            // still freed below.
            state.SkipWithError(error.c_str());
            break;
        }
    }
    av_frame_free(&video);
}
// Each pair arrives as range(0), the width, and range(1), the height.
BENCHMARK(BM_ScaleToPanel)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_AudioLevels(benchmark::State& state)
{
    AVFrame* audio = ToneAudio(1600);
    for (auto _ : state)
        benchmark::DoNotOptimize(AudioLevelsDb(audio));
    av_frame_free(&audio);
}
BENCHMARK(BM_AudioLevels)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
