/*
 * Builds synthetic frames purely from their index, so the same number gives the same picture, tone
 * and time stamp on each call. Make joins a picture and, when audio is on, a tone whose start and
 * length come from SamplesBefore, then hands both to FFFrame::Adopt.
 */
#include "FrameMaker.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "media/ffmpeg/convert/Convert.h"

namespace {

AVFrame* MakePicture(int width, int height, int64_t index, bool noise)
{
    AVFrame* picture = av_frame_alloc();
    picture->format = kEngineVideoFormat;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture, 0) < 0) {
        av_frame_free(&picture);
        return nullptr;
    }
    // The bar starts 8 pixels further right in each frame and wraps at the width: at 320 pixels it
    // is back at the left edge after 40 frames.
    const int bar = static_cast<int>((index * 8) % width);
    uint32_t seed = static_cast<uint32_t>(index * 2654435761u + 1);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture->data[0] + y * picture->linesize[0];
        for (int x = 0; x < width; ++x) {
            if (noise) {
                seed = seed * 1664525u + 1013904223u;
                row[x] = static_cast<uint8_t>(16 + (seed >> 24) % 220);
            } else {
                row[x] = (x >= bar && x < bar + 16) ? 235 : static_cast<uint8_t>(16 + (y * 200) / height);
            }
        }
    }
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < height / 2; ++y)
            std::memset(picture->data[plane] + y * picture->linesize[plane], plane == 1 ? 90 : 160, width / 2);
    return picture;
}

AVFrame* MakeTone(int samples, int64_t firstSample)
{
    AVFrame* audio = AllocAudioFrame(2, samples).release();
    if (!audio)
        return nullptr;
    for (int ch = 0; ch < 2; ++ch) {
        auto* data = reinterpret_cast<float*>(audio->data[ch]);
        for (int i = 0; i < samples; ++i)
            data[i] = 0.25f * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(firstSample + i) / kEngineSampleRate));
    }
    return audio;
}

int64_t SamplesBefore(int64_t index, double rate)
{
    // The small addend keeps a product that should be whole from being floored one too low by
    // rounding.
    return static_cast<int64_t>(std::floor(double(index) * kEngineSampleRate / rate + 1e-9));
}

} // namespace

int TFrameMaker::SamplesFor(int64_t index) const
{
    // The difference of two running totals, so rounding does not pile up: at 29.97 and 48000 Hz
    // frame 0 gets 1601 samples and frame 1 gets 1602 (3203 - 1601).
    return static_cast<int>(SamplesBefore(index + 1, rate) - SamplesBefore(index, rate));
}

FFFramePtr TFrameMaker::Make(int64_t index) const
{
    AVFrame* picture = MakePicture(width, height, index, noise);
    AVFrame* tone = audio ? MakeTone(SamplesFor(index), SamplesBefore(index, rate)) : nullptr;
    const auto ptsUs = static_cast<int64_t>(std::llround(double(index) * 1e6 / rate));
    return FFFrame::Adopt(AvFramePtr(picture), AvFramePtr(tone), ptsUs, rate, 0);
}
