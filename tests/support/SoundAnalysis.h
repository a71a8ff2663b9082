// Measures recorded sound: raw interleaved stereo float as the PulseAudio
// fixture or ffmpeg writes it, looked at one channel at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TSound {
    int rate = 48000;
    std::vector<float> left;
    std::vector<float> right;

    size_t Samples() const { return left.size(); }
    double Seconds() const { return rate > 0 ? double(left.size()) / rate : 0; }
    size_t At(double seconds) const;
};

// Reads a raw interleaved stereo float file; empty when it cannot be read.
TSound ReadSound(const std::string& path, int rate = 48000);

// The level of samples [from, to) in dB below full scale (-200 for digital silence).
double RmsDb(const std::vector<float>& samples, size_t from, size_t to);
// The loudest sample of [from, to).
float Peak(const std::vector<float>& samples, size_t from, size_t to);
// The frequency of the tone in [from, to), from the median spacing of its
// rising zero crossings (interpolated); 0 when there are fewer than two.
double ToneHz(const std::vector<float>& samples, size_t from, size_t to, int rate);
// The first sample at or after `from` above `threshold`; samples.size() when none.
size_t FirstSound(const std::vector<float>& samples, float threshold, size_t from = 0);

// A stretch where the sound dropped out: no sample above the threshold.
struct TGap {
    size_t start = 0;
    size_t length = 0;
};
// Stretches of [from, to) longer than `minLength` samples with no sample above
// `threshold`. A tone's own zero crossings are far shorter than any minLength
// worth looking for.
std::vector<TGap> Gaps(const std::vector<float>& samples, size_t from, size_t to, float threshold,
                       size_t minLength);
// The share of [from, to) that lies in such gaps.
double SilentShare(const std::vector<float>& samples, size_t from, size_t to, float threshold,
                   size_t minLength);
