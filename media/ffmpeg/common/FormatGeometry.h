// What a frame format record asks for in pixels and frames per second: the
// catalogue's format codes, custom sizes and rates, and the fall-backs to the
// source where the record leaves something open.
#pragma once

#include <cstdint>
#include <string>

#include "media/MediaTypes.h"

// An exact rate: NTSC rates are 30000/1001 and the like, never a rounded double.
struct FrameRate {
    int num = 0;
    int den = 1;

    bool Valid() const { return num > 0 && den > 0; }
    double Value() const { return Valid() ? double(num) / den : 0.0; }
    bool operator==(const FrameRate& other) const = default;
};

// What the source delivers; zeros where it is not known (yet).
struct SourceGeometry {
    int width = 0;
    int height = 0;
    FrameRate rate;
};

struct FrameGeometry {
    int width = 0;
    int height = 0;
    FrameRate rate;
    bool interlaced = false;   // the format itself is interlaced (1080i)
    bool deinterlace = false;  // the caller asked for deinterlacing
    int aspectX = 0;           // display aspect; 0 means square pixels
    int aspectY = 0;
    int channels = 2;          // audio channels, always at 48 kHz
    std::string problem;       // why part of the record was not usable; empty when all was

    bool SameVideo(const FrameGeometry& other) const
    {
        return width == other.width && height == other.height && rate == other.rate &&
               interlaced == other.interlaced && deinterlace == other.deinterlace &&
               aspectX == other.aspectX && aspectY == other.aspectY;
    }
};

// Sizes and rates outside these limits are not a picture anyone publishes; a record
// that asks for them falls back as if it had left them open.
constexpr int kMinFrameSide = 16;
constexpr int kMaxFrameSide = 8192;
constexpr double kMinFrameRate = 1.0;
constexpr double kMaxFrameRate = 240.0;
constexpr int kMaxAudioChannels = 16;

// Used when neither the record nor the source says anything.
constexpr int kFallbackWidth = 1280;
constexpr int kFallbackHeight = 720;
constexpr FrameRate kFallbackRate{30, 1};

FrameGeometry ResolveGeometry(const M_AV_PROPS& props, const SourceGeometry& source);

// A rate given as a double: the NTSC family maps to its exact fractions.
FrameRate RateFromDouble(double fps);

// The sample aspect that shows width x height at the geometry's display aspect,
// as num/den; 1/1 for square pixels.
void SampleAspect(const FrameGeometry& geometry, int& num, int& den);

// Audio at 48 kHz cut into frames of a rate: frame `index` starts at sample
// SamplesBeforeFrame(index) and holds SamplesInFrame(index) samples, so a
// 29.97 stream alternates 1601 and 1602 and never drifts.
int64_t SamplesBeforeFrame(int64_t index, FrameRate rate);
int SamplesInFrame(int64_t index, FrameRate rate);

// Start of frame `index` on a grid of the rate, in whole microseconds
// (rounded up, so FrameAtUs gives the same frame back).
int64_t FrameTimeUs(int64_t index, FrameRate rate);
// The frame of the grid that is showing at timeUs (rounded down).
int64_t FrameAtUs(int64_t timeUs, FrameRate rate);
int64_t FrameIntervalUs(FrameRate rate);
