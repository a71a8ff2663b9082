/*
 * Turns a format record into exact geometry and does the arithmetic of frame grids in time and in
 * samples. ResolveGeometry takes a catalogue entry whole, treats 4K apart and reads other codes as
 * custom, where open or unusable values fall back to the source and then to constants; what it
 * could not use is gathered in the problem text, never returned as a failure. The grid functions
 * keep no state: each works from the frame index and an exact fraction, so rounding errors do not
 * add up.
 */
#include "media/ffmpeg/common/FormatGeometry.h"

#include <cmath>
#include <numeric>

namespace {

// Must equal kEngineSampleRate in FFFrame.h, or the sample counts would not fit the engine's
// sound.
constexpr int kSampleRate = 48000;

struct CatalogueFormat {
    int32_t code;
    int width;
    int height;
    FrameRate rate;
    bool interlaced;
    int aspectX;  // 0: square pixels
    int aspectY;
};

constexpr FrameRate k2398{24000, 1001};
constexpr FrameRate k2997{30000, 1001};
constexpr FrameRate k5994{60000, 1001};

// Interlaced codes carry their frame rate (50i is 25 frames of two fields).
// SD codes keep the display aspect of their non-square pixels.
constexpr CatalogueFormat kCatalogue[] = {
    {eMVF_NTSC, 720, 486, k2997, false, 4, 3},
    {eMVF_NTSC_2398, 720, 486, k2398, false, 4, 3},
    {eMVF_NTSC_16x9, 720, 486, k2997, false, 16, 9},
    {eMVF_PAL, 768, 576, {25, 1}, false, 0, 0},
    {eMVF_HD720_50p, 1280, 720, {50, 1}, false, 0, 0},
    {eMVF_HD720_5994p, 1280, 720, k5994, false, 0, 0},
    {eMVF_HD720_60p, 1280, 720, {60, 1}, false, 0, 0},
    {eMVF_HD1080_2398p, 1920, 1080, k2398, false, 0, 0},
    {eMVF_HD1080_24p, 1920, 1080, {24, 1}, false, 0, 0},
    {eMVF_HD1080_25p, 1920, 1080, {25, 1}, false, 0, 0},
    {eMVF_HD1080_2997p, 1920, 1080, k2997, false, 0, 0},
    {eMVF_HD1080_30p, 1920, 1080, {30, 1}, false, 0, 0},
    {eMVF_HD1080_50i, 1920, 1080, {25, 1}, true, 0, 0},
    {eMVF_HD1080_5994i, 1920, 1080, k2997, true, 0, 0},
    {eMVF_HD1080_60i, 1920, 1080, {30, 1}, true, 0, 0},
    {eMVF_HD1080_50p, 1920, 1080, {50, 1}, false, 0, 0},
    {eMVF_HD1080_5994p, 1920, 1080, k5994, false, 0, 0},
    {eMVF_HD1080_60p, 1920, 1080, {60, 1}, false, 0, 0},
    {eMVF_2K_DCI_2398p, 2048, 1080, k2398, false, 0, 0},
    {eMVF_2K_DCI_24p, 2048, 1080, {24, 1}, false, 0, 0},
    {eMVF_2K_DCI_25p, 2048, 1080, {25, 1}, false, 0, 0},
    {eMVF_2K_DCI_50p, 2048, 1080, {50, 1}, false, 0, 0},
    {eMVF_2K_DCI_5994p, 2048, 1080, k5994, false, 0, 0},
    {eMVF_2K_DCI_60p, 2048, 1080, {60, 1}, false, 0, 0},
    {eMVF_2K_2398p, 2048, 1556, k2398, false, 0, 0},
    {eMVF_2K_24p, 2048, 1556, {24, 1}, false, 0, 0},
    {eMVF_2K_25p, 2048, 1556, {25, 1}, false, 0, 0},
};

// 4K has one code for every rate: the record's rate, else this one.
constexpr FrameRate k4KDefaultRate{25, 1};

// Null for 4K and custom as well as for unknown codes; ResolveGeometry tells these apart.
const CatalogueFormat* FindCatalogueFormat(int32_t code)
{
    for (const auto& format : kCatalogue)
        if (format.code == code)
            return &format;
    return nullptr;
}

// Both limits are included; NaN and infinity are refused.
bool RateInRange(double fps)
{
    return std::isfinite(fps) && fps >= kMinFrameRate && fps <= kMaxFrameRate;
}

bool SizeInRange(int width, int height)
{
    return width >= kMinFrameSide && width <= kMaxFrameSide && height >= kMinFrameSide &&
           height <= kMaxFrameSide;
}

void AddProblem(FrameGeometry& g, const std::string& text)
{
    if (!g.problem.empty())
        g.problem += "; ";
    g.problem += text;
}

FrameRate SourceRateOrFallback(const SourceGeometry& source)
{
    return source.rate.Valid() && RateInRange(source.rate.Value()) ? source.rate : kFallbackRate;
}

// The record's own rate; 0 leaves it to the source.
FrameRate RecordRate(const M_AV_PROPS& props, const SourceGeometry& source, FrameGeometry& g)
{
    // Zero means open and is no problem. A value out of range takes the same fall-back but is
    // reported.
    double fps = props.vidProps.dblRate;
    if (fps == 0)
        return SourceRateOrFallback(source);
    if (!RateInRange(fps)) {
        AddProblem(g, "frame rate " + std::to_string(fps) + " out of range");
        return SourceRateOrFallback(source);
    }
    return RateFromDouble(fps);
}

void ResolveCustomSize(const M_AV_PROPS& props, const SourceGeometry& source, FrameGeometry& g)
{
    int width = props.vidProps.nWidth;
    int height = props.vidProps.nHeight;
    // Only 0x0 leaves the size open. A single zero, such as 1280x0, is reported as out of range,
    // then falls back like an open size.
    if (width != 0 || height != 0) {
        if (SizeInRange(width, height)) {
            g.width = width;
            g.height = height;
            return;
        }
        AddProblem(g, "size " + std::to_string(width) + "x" + std::to_string(height) +
                          " out of range");
    }
    if (SizeInRange(source.width, source.height)) {
        g.width = source.width;
        g.height = source.height;
    } else {
        g.width = kFallbackWidth;
        g.height = kFallbackHeight;
    }
}

int ResolveChannels(const M_AV_PROPS& props, FrameGeometry& g)
{
    int channels = props.audProps.nChannels;
    // Zero is an open count and gives stereo without a report.
    if (channels == 0)
        return 2;
    if (channels < 0 || channels > kMaxAudioChannels) {
        AddProblem(g, "channel count " + std::to_string(channels) + " out of range");
        return 2;
    }
    return channels;
}

} // namespace

FrameRate RateFromDouble(double fps)
{
    if (!std::isfinite(fps) || fps <= 0)
        return {};
    // Anyone who writes 29.97 or 59.94 means the NTSC rate.
    for (int base : {24, 30, 48, 60, 120}) {
        // The window takes in rounded spellings: 23.98 is 0.004 from 24000/1001 and matches, while
        // a true 24 is 0.024 away and stays whole.
        double ntsc = base * 1000.0 / 1001.0;
        if (std::fabs(fps - ntsc) < 0.006)
            return {base * 1000, 1001};
    }
    double whole = std::round(fps);
    if (std::fabs(fps - whole) < 1e-6)
        return {int(whole), 1};
    // Other rates keep three decimals, reduced: 12.5 becomes 12500/1000, then 25/2.
    int num = int(std::lround(fps * 1000));
    int den = 1000;
    int common = std::gcd(num, den);
    return {num / common, den / common};
}

FrameGeometry ResolveGeometry(const M_AV_PROPS& props, const SourceGeometry& source)
{
    FrameGeometry g;
    const int32_t code = props.vidProps.eVideoFormat;
    const CatalogueFormat* format = FindCatalogueFormat(code);
    // A catalogue code decides size, rate and aspect alone; the record's own values for these are
    // not read.
    if (format) {
        g.width = format->width;
        g.height = format->height;
        g.rate = format->rate;
        g.interlaced = format->interlaced;
        g.aspectX = format->aspectX;
        g.aspectY = format->aspectY;
    } else if (code == eMVF_4K) {
        g.width = 3840;
        g.height = 2160;
        double fps = props.vidProps.dblRate;
        if (fps != 0 && !RateInRange(fps))
            AddProblem(g, "frame rate " + std::to_string(fps) + " out of range");
        // A rate of 0 gives 25/1 silently, 50 gives 50/1, and 300 gives 25/1 with a problem noted.
        g.rate = RateInRange(fps) ? RateFromDouble(fps) : k4KDefaultRate;
    } else {
        if (code != eMVF_Custom)
            AddProblem(g, "unknown format code " + std::to_string(code) + ", read as custom");
        ResolveCustomSize(props, source, g);
        g.rate = RecordRate(props, source, g);
        g.interlaced = props.vidProps.eInterlace == kInterlaceInterlaced;
        if (props.vidProps.nAspectX > 0 && props.vidProps.nAspectY > 0) {
            g.aspectX = props.vidProps.nAspectX;
            g.aspectY = props.vidProps.nAspectY;
        }
    }
    // Comes after all the branches so that it overrides the catalogue too: 1080 50i ends as not
    // interlaced, to be deinterlaced, still at 25 frames a second.
    if (props.vidProps.eInterlace == kInterlaceDeinterlace) {
        g.deinterlace = true;
        g.interlaced = false;
    }
    g.channels = ResolveChannels(props, g);
    return g;
}

void SampleAspect(const FrameGeometry& geometry, int& num, int& den)
{
    num = 1;
    den = 1;
    if (geometry.aspectX <= 0 || geometry.aspectY <= 0 || geometry.width <= 0 ||
        geometry.height <= 0)
        return;
    // Sample aspect is display aspect times height over width. For 720x486 at 4:3 that is
    // 1944/2160, reduced to 9/10; at 16:9 it is 6/5.
    int64_t n = int64_t(geometry.aspectX) * geometry.height;
    int64_t d = int64_t(geometry.aspectY) * geometry.width;
    int64_t common = std::gcd(n, d);
    num = int(n / common);
    den = int(d / common);
}

int64_t SamplesBeforeFrame(int64_t index, FrameRate rate)
{
    if (!rate.Valid())
        rate = kFallbackRate;
    // index * 48000 * den / num, floored; exact in 128 bits for any sane index.
    __int128 samples = __int128(index) * kSampleRate * rate.den;
    __int128 q = samples / rate.num;
    // Division truncates towards zero, so a negative position needs one step down: frame -1 at
    // 30000/1001 starts at -1601.6, which becomes -1602.
    if (samples % rate.num != 0 && samples < 0)
        --q;
    return int64_t(q);
}

int SamplesInFrame(int64_t index, FrameRate rate)
{
    // The difference of two starts, so consecutive frames meet without gap or overlap. At
    // 30000/1001 the first five hold 1601, 1602, 1601, 1602 and 1602 samples, 8008 in all, exactly
    // five frame lengths.
    return int(SamplesBeforeFrame(index + 1, rate) - SamplesBeforeFrame(index, rate));
}

int64_t FrameTimeUs(int64_t index, FrameRate rate)
{
    if (!rate.Valid())
        rate = kFallbackRate;
    // Rounded up, so that FrameAtUs(FrameTimeUs(i)) is i again.
    __int128 us = __int128(index) * 1000000 * rate.den;
    __int128 q = us / rate.num;
    // Frame 1 at 30000/1001 starts at 33366.67 us. Rounded down to 33366 it would still read as
    // frame 0; 33367 reads as frame 1. Negative times need no step, as truncation already rounds
    // them up.
    if (us > 0 && us % rate.num != 0)
        ++q;
    return int64_t(q);
}

int64_t FrameAtUs(int64_t timeUs, FrameRate rate)
{
    if (!rate.Valid())
        rate = kFallbackRate;
    // Needs 128 bits: a clock counted from 1970, about 1.7e15 us, times 30000 is past the 64-bit
    // range.
    __int128 scaled = __int128(timeUs) * rate.num;
    __int128 unit = __int128(1000000) * rate.den;
    __int128 q = scaled / unit;
    if (scaled % unit != 0 && scaled < 0)
        --q;
    return int64_t(q);
}

int64_t FrameIntervalUs(FrameRate rate)
{
    // Rounded up like any frame start, so it is no step to add up: three times 33367 is 100101,
    // while frame 3 starts at 100100. Use FrameTimeUs for positions.
    return FrameTimeUs(1, rate);
}
