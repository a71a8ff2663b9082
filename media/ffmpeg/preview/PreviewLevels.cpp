/*
 * Measures how loud each channel of one float audio frame is, by summing its squared samples and
 * turning the mean into decibels through LevelDb. Planar and interleaved frames differ only in how
 * samples are found; other formats give an empty list.
 */
#include "media/ffmpeg/preview/PreviewLevels.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxChannels = 8;
// The planar branch indexes data[] by channel, so the cap must not pass that array's length.
static_assert(kMaxChannels <= AV_NUM_DATA_POINTERS);

float LevelDb(double sumOfSquares, int samples)
{
    // Silence would reach log10(0), so it takes the floor here.
    if (samples <= 0 || sumOfSquares <= 0)
        return kLevelFloorDb;
    double rms = std::sqrt(sumOfSquares / samples);
    // A mean square of 0.25 gives an RMS of 0.5, about -6 dB. There is no upper limit: samples
    // beyond 1.0 can read above 0.
    return std::max(kLevelFloorDb, float(20.0 * std::log10(rms)));
}

} // namespace

std::vector<float> AudioLevelsDb(const AVFrame* audio)
{
    if (!audio || audio->nb_samples <= 0 || !audio->data[0])
        return {};
    int channels = audio->ch_layout.nb_channels;
    if (channels <= 0)
        return {};
    int shown = std::min(channels, kMaxChannels);
    std::vector<float> levels(shown, kLevelFloorDb);
    int samples = audio->nb_samples;

    if (audio->format == AV_SAMPLE_FMT_FLTP) {
        // The first eight planes are always in data[], whatever extended_data holds.
        for (int c = 0; c < shown; ++c) {
            const auto* plane = reinterpret_cast<const float*>(audio->data[c]);
            if (!plane)
                return {};
            double sum = 0;
            for (int i = 0; i < samples; ++i)
                sum += double(plane[i]) * plane[i];
            levels[c] = LevelDb(sum, samples);
        }
        return levels;
    }
    if (audio->format == AV_SAMPLE_FMT_FLT) {
        const auto* interleaved = reinterpret_cast<const float*>(audio->data[0]);
        std::vector<double> sums(shown, 0.0);
        for (int i = 0; i < samples; ++i)
            for (int c = 0; c < shown; ++c) {
                // The stride is the frame's full channel count, not `shown`: with ten channels,
                // sample 2 of channel 3 is at 23.
                float v = interleaved[size_t(i) * channels + c];
                sums[c] += double(v) * v;
            }
        for (int c = 0; c < shown; ++c)
            levels[c] = LevelDb(sums[c], samples);
        return levels;
    }
    return {};
}
