// Pictures whose buffers are used again. A picture of a megabyte or more made
// afresh for every frame costs the allocator a mapping, a page fault for each
// of its pages, zeroing and an unmapping; a pool hands the same buffers out
// again once every holder of a picture has let it go.
//
// The pool also gives memory back: a buffer that has sat unused for longer
// than the pool's idle time is freed, so a burst (a writer whose queue filled
// during an outage) does not keep its pictures for the life of the process.
// Buffers are taken most recently returned first, so the ones a steady stream
// does not need are the ones that age.
//
// Buffers are laid out as av_frame_get_buffer() lays them out (aligned lines,
// padded planes), so every FFmpeg routine that takes such a picture takes these.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "media/ffmpeg/common/AvPtr.h"

class PicturePool {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kIdleRelease{10};

    // `now` is the clock that ages idle buffers; tests move it by hand.
    explicit PicturePool(Clock::duration idleRelease = kIdleRelease,
                         std::function<Clock::time_point()> now = nullptr);
    // Pictures still held elsewhere stay valid; their buffers are freed as they are let go.
    ~PicturePool();
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    // A writable picture of that size and pixel format, its pixels as the last
    // holder left them; null for a size or format FFmpeg cannot lay out, or
    // when out of memory. A new size or format lets the old buffers go.
    AvFramePtr Get(int width, int height, AVPixelFormat format);

    // Figures: buffers made since the pool began, buffers made and not yet
    // freed (idle or held), buffers idle in the pool now.
    size_t Made() const;
    size_t Live() const;
    size_t Idle() const;

private:
    struct Shared;
    Shared* shared_;  // outlives the pool while pictures hold its buffers
};
