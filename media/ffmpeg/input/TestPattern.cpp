/*
 * Generates a test picture and tone frame by frame and hands them to the live input when each
 * frame is due. The source's thread numbers frames on the outlet's timeline, sleeps until the next
 * one, claims its tick, then paints, makes the sound and delivers both. The painter keeps one
 * finished background per geometry and a set of copies of it; for a new frame it takes a copy no
 * reader holds, erases the old box and draws the new one. Box position and tone phase both follow
 * from the frame index, so skipped frames cause no drift between them.
 */
#include "media/ffmpeg/input/TestPattern.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/input/Sinks.h"

namespace {

// Pictures a slow reader may hold before the painter makes one-off copies.
constexpr size_t kMaxRecycledPictures = 32;

struct Yuv {
    uint8_t y, u, v;
};

// 75% colour bars, BT.601 limited range.
constexpr Yuv kBars[] = {
    {180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
    {84, 184, 198},  {65, 100, 212}, {35, 212, 114},
};
constexpr Yuv kBoxColour{235, 128, 128};

constexpr int kToneHz = 1000;
constexpr float kToneLevel = 0.25f;  // -12 dBFS
// 1 kHz at 48 kHz repeats every 48 samples, so one period serves every frame.
constexpr int kTonePeriod = kEngineSampleRate / kToneHz;

// The table is built on the first call and shared from then on; C++ makes that initialisation safe
// when several threads arrive at once.
const std::array<float, kTonePeriod>& TonePeriod()
{
    static const std::array<float, kTonePeriod> period = [] {
        std::array<float, kTonePeriod> samples{};
        for (int i = 0; i < kTonePeriod; ++i)
            samples[i] = kToneLevel * float(std::sin(2 * M_PI * i / kTonePeriod));
        return samples;
    }();
    return period;
}

int Even(int value)
{
    return value & ~1;
}

// Fills the half-open span [x0, x1) of one row, counted in the plane's own samples; an empty or
// reversed span writes nothing.
void FillRow(AVFrame* picture, int plane, int y, int x0, int x1, uint8_t value)
{
    if (x1 > x0)
        std::memset(picture->data[plane] + y * picture->linesize[plane] + x0, value, x1 - x0);
}

// Bars fill the top two thirds, a grey ramp the rest. The split is rounded to an even row because
// one chroma row covers two luma rows: 500 lines give 332, not 333.
void DrawBars(AVFrame* picture)
{
    const int width = picture->width;
    const int height = picture->height;
    const int barsHeight = Even(height * 2 / 3);
    const int bars = int(std::size(kBars));
    for (int y = 0; y < height; ++y) {
        if (y < barsHeight) {
            // Each edge is computed from the full width, so neighbours share it and the last bar
            // ends exactly at the width: 1920 gives 0, 274, 548, 822, 1097, 1371, 1645, 1920.
            // Seven bars of a fixed 274 would leave two columns unpainted.
            for (int b = 0; b < bars; ++b)
                FillRow(picture, 0, y, width * b / bars, width * (b + 1) / bars, kBars[b].y);
        } else {
            uint8_t* row = picture->data[0] + y * picture->linesize[0];
            for (int x = 0; x < width; ++x)
                row[x] = uint8_t(16 + 219 * x / std::max(1, width - 1));
        }
    }
    // Halves are rounded up so that an odd last column or row still gets its chroma.
    const int chromaWidth = (width + 1) / 2;
    for (int y = 0; y < (height + 1) / 2; ++y) {
        for (int plane = 1; plane <= 2; ++plane) {
            if (y * 2 < barsHeight) {
                for (int b = 0; b < bars; ++b)
                    FillRow(picture, plane, y, chromaWidth * b / bars,
                            chromaWidth * (b + 1) / bars, plane == 1 ? kBars[b].u : kBars[b].v);
            } else {
                FillRow(picture, plane, y, 0, chromaWidth, 128);
            }
        }
    }
}

} // namespace

// An empty `now` is replaced by the real clock here, because FreeSlot calls now_ without testing
// it.
PatternPainter::PatternPainter(Clock::duration idleRelease, std::function<Clock::time_point()> now)
    : idleRelease_(idleRelease), now_(now ? std::move(now) : [] { return Clock::now(); })
{
}

// Drops only the painter's own references; a picture a reader still holds lives on until that
// reader lets go.
void PatternPainter::Release()
{
    slots_.clear();
    background_.reset();
}

// Recycled copies are only valid for the geometry they were made for, so a change of any compared
// field discards them with the background. After a failed allocation background_ stays null and
// the next call tries again.
bool PatternPainter::Prepare(const FrameGeometry& geometry)
{
    if (background_ && geometry.width == geometry_.width && geometry.height == geometry_.height &&
        geometry.rate == geometry_.rate && geometry.aspectX == geometry_.aspectX &&
        geometry.aspectY == geometry_.aspectY)
        return true;
    Release();
    geometry_ = geometry;
    background_ = AllocVideoFrame(geometry.width, geometry.height);
    if (!background_)
        return false;
    DrawBars(background_.get());
    int num = 1, den = 1;
    SampleAspect(geometry, num, den);
    background_->sample_aspect_ratio = AVRational{num, den};
    return true;
}

// For 1920x1080 at 25 fps the box is 180 wide at y 270, travel is 1740 and the step is 34 pixels a
// frame. Size and position are kept even so that halving them for chroma is exact.
PatternPainter::Box PatternPainter::BoxAt(int64_t index) const
{
    Box box;
    box.size = std::max(2, Even(std::min(geometry_.width, geometry_.height) / 6));
    box.y = Even((geometry_.height * 2 / 3 - box.size) / 2);
    const int travel = std::max(2, geometry_.width - box.size);
    // Crosses the picture in about two seconds at any rate, there and back.
    const int64_t step = std::max<int64_t>(2, int64_t(travel / (2 * geometry_.rate.Value())));
    // The position runs over twice the travel and its second half is folded back: frame 60 gives
    // 2040, beyond 1740, so the box is at 3480 - 2040 = 1440, on its way left.
    const int64_t position = (index * step) % (2 * int64_t(travel));
    box.x = Even(int(position < travel ? position : 2 * travel - position));
    box.x = std::clamp(box.x, 0, Even(geometry_.width - box.size));
    box.y = std::clamp(box.y, 0, Even(geometry_.height - box.size));
    return box;
}

void PatternPainter::CopyFromBackground(AVFrame* picture, const Box& box) const
{
    // A new slot has a box of size 0: it is still a plain background with nothing to erase.
    if (box.size <= 0)
        return;
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        const int x = box.x >> shift, y0 = box.y >> shift, size = box.size >> shift;
        for (int y = y0; y < y0 + size; ++y)
            std::memcpy(picture->data[plane] + y * picture->linesize[plane] + x,
                        background_->data[plane] + y * background_->linesize[plane] + x, size);
    }
}

void PatternPainter::DrawBox(AVFrame* picture, const Box& box) const
{
    const uint8_t colour[3] = {kBoxColour.y, kBoxColour.u, kBoxColour.v};
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        const int x = box.x >> shift, y0 = box.y >> shift, size = box.size >> shift;
        for (int y = y0; y < y0 + size; ++y)
            FillRow(picture, plane, y, x, x + size, colour[plane]);
    }
}

void PatternPainter::ReleaseIdleSlots(Clock::time_point now)
{
    // Writable means no reader shares the buffers. Erasing moves the remaining slots, so this must
    // run before FreeSlot takes a pointer into the vector.
    std::erase_if(slots_, [&](const Slot& slot) {
        return now - slot.used > idleRelease_ && av_frame_is_writable(slot.picture.get());
    });
}

// The free picture used most recently, so the ones a steady stream does not
// need are left to age.
PatternPainter::Slot* PatternPainter::FreeSlot()
{
    const Clock::time_point now = now_();
    ReleaseIdleSlots(now);
    Slot* best = nullptr;
    for (auto& slot : slots_)
        if (av_frame_is_writable(slot.picture.get()) && (!best || slot.used > best->used))
            best = &slot;
    if (best) {
        best->used = now;
        return best;
    }
    if (slots_.size() >= kMaxRecycledPictures)
        return nullptr;
    // The reference shares the background's buffers, so making it writable forces a full private
    // copy and leaves the background untouched.
    Slot slot;
    slot.picture = RefAvFrame(background_.get());
    if (!slot.picture || av_frame_make_writable(slot.picture.get()) < 0)
        return nullptr;
    slot.used = now;
    slots_.push_back(std::move(slot));
    return &slots_.back();
}

AvFramePtr PatternPainter::Paint(const FrameGeometry& geometry, int64_t index)
{
    if (!Prepare(geometry))
        return nullptr;
    const Box box = BoxAt(index);
    if (Slot* slot = FreeSlot()) {
        // The old box must be erased before the new one is drawn: the two usually overlap, and the
        // other order would cut into the new box.
        CopyFromBackground(slot->picture.get(), slot->box);
        DrawBox(slot->picture.get(), box);
        slot->box = box;
        return RefAvFrame(slot->picture.get());
    }
    // With the pool at its limit or a slot not to be had, this frame pays for a whole picture copy
    // that is not kept for reuse.
    AvFramePtr picture = RefAvFrame(background_.get());
    if (!picture || av_frame_make_writable(picture.get()) < 0)
        return nullptr;
    DrawBox(picture.get(), box);
    return picture;
}

AvFramePtr MakeToneFrame(const FrameGeometry& geometry, int64_t index)
{
    const int samples = SamplesInFrame(index, geometry.rate);
    const int64_t start = SamplesBeforeFrame(index, geometry.rate);
    AvFramePtr audio = AllocAudioFrame(geometry.channels, samples);
    if (!audio)
        return nullptr;
    const auto& period = TonePeriod();
    // The sample position alone fixes the phase, so frames of unequal length join without a click:
    // start 1600 gives 16. The second modulo keeps a negative start in range: -10 gives 38.
    const int phase = int(((start % kTonePeriod) + kTonePeriod) % kTonePeriod);
    for (int c = 0; c < geometry.channels; ++c) {
        float* out = reinterpret_cast<float*>(audio->extended_data[c]);
        for (int i = 0; i < samples; ++i)
            out[i] = period[(phase + i) % kTonePeriod];
    }
    audio->pts = start;
    return audio;
}

TestPatternSource::TestPatternSource(std::shared_ptr<FrameOutlet> outlet,
                                     std::shared_ptr<TargetFormat> target)
    : CaptureThread(kTestPatternName), outlet_(std::move(outlet)), target_(std::move(target))
{
}

void TestPatternSource::Run()
{
    InputTimeline& timeline = outlet_->Timeline();
    PatternPainter painter;
    FrameGeometry geometry;
    uint64_t generation = UINT64_MAX;
    int64_t index = -1;
    while (!Stopping()) {
        if (target_->Generation() != generation) {
            // The same index means another moment at another rate, so a rate change renumbers from
            // the current time; a change of size alone keeps counting.
            FrameGeometry next = target_->Resolve({}, &generation);
            if (index < 0)
                index = timeline.StartTick(next.rate);
            else if (!(next.rate == geometry.rate))
                index = FrameAtUs(timeline.NowUs(), next.rate) + 1;
            geometry = next;
        }
        int64_t dueUs = FrameTimeUs(index, geometry.rate);
        // After a stall of the whole process (a suspended machine) start from
        // now rather than making up for lost time at once.
        if (timeline.NowUs() - dueUs > 1000000) {
            index = FrameAtUs(timeline.NowUs(), geometry.rate);
            dueUs = FrameTimeUs(index, geometry.rate);
        }
        // Due times are on the timeline's clock while the sleep takes the steady clock, so only
        // the remaining difference is carried over.
        if (!SleepUntil(SteadyClock::now() + std::chrono::microseconds(dueUs - timeline.NowUs())))
            return;
        const std::optional<int64_t> tick = outlet_->TakeTick(index, geometry.rate);
        if (!tick)
            return;  // the selection is over
        if (*tick != index) {
            index = *tick;  // no-signal frames were shown meanwhile: wait for the tick after them
            continue;
        }
        AvFramePtr video = painter.Paint(geometry, index);
        AvFramePtr audio = MakeToneFrame(geometry, index);
        // If either half could not be allocated the frame is left out, but the index still
        // advances and later frames keep their times.
        if (video && audio) {
            video->pts = dueUs;
            outlet_->Deliver(std::move(video), std::move(audio), dueUs, geometry.rate);
        }
        ++index;
    }
}
