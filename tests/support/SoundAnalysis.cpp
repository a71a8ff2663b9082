/*
 * Splits a recording into two channels and measures stretches of one channel at a time. Ranges are
 * half-open sample indices, which TSound::At derives from seconds, and an end beyond the recording
 * is cut to its length.
 */
#include "support/SoundAnalysis.h"

#include <algorithm>
#include <cmath>
#include <fstream>

size_t TSound::At(double seconds) const
{
    if (seconds <= 0)
        return 0;
    // At 48000 Hz, 0.5 seconds is index 24000; a time past the end gives the end.
    return std::min(left.size(), size_t(seconds * rate));
}

TSound ReadSound(const std::string& path, int rate)
{
    TSound sound;
    sound.rate = rate;
    std::ifstream in(path, std::ios::binary);
    std::vector<float> pair(2);
    // An incomplete pair at the end fails the read and is dropped, so both channels stay equally
    // long.
    while (in.read(reinterpret_cast<char*>(pair.data()), sizeof(float) * 2)) {
        sound.left.push_back(pair[0]);
        sound.right.push_back(pair[1]);
    }
    return sound;
}

double RmsDb(const std::vector<float>& samples, size_t from, size_t to)
{
    to = std::min(to, samples.size());
    if (from >= to)
        return -200;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / double(to - from));
    // A steady 0.1 gives -20 dB. Zero is caught first because its logarithm is minus infinity.
    return rms > 0 ? std::max(-200.0, 20 * std::log10(rms)) : -200;
}

float Peak(const std::vector<float>& samples, size_t from, size_t to)
{
    float peak = 0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

double ToneHz(const std::vector<float>& samples, size_t from, size_t to, int rate)
{
    to = std::min(to, samples.size());
    std::vector<double> periods;
    double last = -1;
    for (size_t i = from + 1; i < to; ++i) {
        const float a = samples[i - 1];
        const float b = samples[i];
        if (a < 0 && b >= 0) {
            // Where the line between the two samples crosses zero: -0.25 at 9 and 0.75 at 10 give
            // 9.25. As a < 0 <= b, the divisor is never zero.
            const double at = double(i - 1) + double(-a) / double(b - a);
            if (last >= 0)
                periods.push_back(at - last);
            last = at;
        }
    }
    if (periods.empty())
        return 0;
    // The median period: a dropout or a jump in phase spoils one or two periods, not the tone.
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    // Samples per second over samples per period: 48000 / 48 is 1000 Hz.
    return rate / periods[periods.size() / 2];
}

double SilentShare(const std::vector<float>& samples, size_t from, size_t to, float threshold,
                   size_t minLength)
{
    to = std::min(to, samples.size());
    // An empty range counts as wholly silent, so a recording that came out empty does not look
    // unbroken.
    if (from >= to)
        return 1;
    size_t silent = 0;
    for (const TGap& gap : Gaps(samples, from, to, threshold, minLength))
        silent += gap.length;
    return double(silent) / double(to - from);
}

size_t FirstSound(const std::vector<float>& samples, float threshold, size_t from)
{
    for (size_t i = from; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > threshold)
            return i;
    return samples.size();
}

std::vector<TGap> Gaps(const std::vector<float>& samples, size_t from, size_t to, float threshold,
                       size_t minLength)
{
    std::vector<TGap> gaps;
    to = std::min(to, samples.size());
    size_t quietSince = from;
    for (size_t i = from; i <= to; ++i) {
        // The step at `to` acts as a loud sample that closes a gap reaching the end; testing it
        // first keeps samples[to] from being read.
        const bool loud = i == to || std::fabs(samples[i]) > threshold;
        if (!loud)
            continue;
        // Loud samples at 4 and 10 leave a gap of 5 starting at 5, listed for a minLength of 4 but
        // not of 5.
        if (i - quietSince > minLength)
            gaps.push_back({quietSince, i - quietSince});
        quietSince = i + 1;
    }
    return gaps;
}
