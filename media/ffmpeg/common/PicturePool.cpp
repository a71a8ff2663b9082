#include "media/ffmpeg/common/PicturePool.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
}

#include <mutex>
#include <vector>

namespace {

// Line alignment and plane padding as av_frame_get_buffer() gives them on a
// machine with the widest vector unit FFmpeg uses (AVX-512).
constexpr int kLineAlign = 64;
constexpr int kPlanePadding = 64;
constexpr int kHeightAlign = 32;
// Each buffer begins with a header that names the layout it was made for, so
// a buffer that comes back after the pool changed size is freed, not reused.
constexpr size_t kHeader = 64;

struct Layout {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int linesize[4] = {};
    int paddedHeight = 0;
    size_t size = 0;  // all planes and their padding

    bool Same(int w, int h, AVPixelFormat f) const { return width == w && height == h && format == f; }
};

bool MakeLayout(int width, int height, AVPixelFormat format, Layout& layout)
{
    if (width <= 0 || height <= 0 || av_image_check_size(width, height, 0, nullptr) < 0)
        return false;
    Layout l;
    l.width = width;
    l.height = height;
    l.format = format;
    for (int align = 1; align <= kLineAlign; align += align) {
        if (av_image_fill_linesizes(l.linesize, format, FFALIGN(width, align)) < 0)
            return false;
        if (!(l.linesize[0] & (kLineAlign - 1)))
            break;
    }
    for (int i = 0; i < 4 && l.linesize[i]; ++i)
        l.linesize[i] = FFALIGN(l.linesize[i], kLineAlign);
    l.paddedHeight = FFALIGN(height, kHeightAlign);
    size_t sizes[4] = {};
    const ptrdiff_t lines[4] = {l.linesize[0], l.linesize[1], l.linesize[2], l.linesize[3]};
    if (av_image_fill_plane_sizes(sizes, format, l.paddedHeight, lines) < 0)
        return false;
    l.size = 4 * kPlanePadding;
    for (size_t s : sizes)
        l.size += s;
    layout = l;
    return true;
}

uint64_t& GenerationOf(uint8_t* base)
{
    return *reinterpret_cast<uint64_t*>(base);
}

} // namespace

struct PicturePool::Shared {
    struct Idle {
        uint8_t* base;
        Clock::time_point since;
    };

    std::mutex mutex;
    const Clock::duration idleRelease;
    const std::function<Clock::time_point()> now;
    Layout layout;            // under mutex
    uint64_t generation = 0;  // under mutex: bumped with each new layout
    std::vector<Idle> idle;   // under mutex: the most recently returned last
    size_t made = 0;          // under mutex
    size_t live = 0;          // under mutex
    bool closed = false;      // under mutex: the pool is gone; free what comes back

    Shared(Clock::duration release, std::function<Clock::time_point()> clock)
        : idleRelease(release), now(clock ? std::move(clock) : [] { return Clock::now(); })
    {
    }

    void FreeLocked(uint8_t* base)
    {
        av_free(base);
        --live;
    }

    // Frees the buffers that nobody took for longer than the idle time.
    void TrimLocked()
    {
        const Clock::time_point limit = now() - idleRelease;
        size_t aged = 0;
        while (aged < idle.size() && idle[aged].since < limit)
            FreeLocked(idle[aged++].base);
        idle.erase(idle.begin(), idle.begin() + ptrdiff_t(aged));
    }

    void FreeIdleLocked()
    {
        for (const Idle& entry : idle)
            FreeLocked(entry.base);
        idle.clear();
    }

    // The buffer's last reference went away, on whatever thread let it go.
    static void Return(void* opaque, uint8_t* data)
    {
        auto* shared = static_cast<Shared*>(opaque);
        uint8_t* base = data - kHeader;
        std::unique_lock lock(shared->mutex);
        if (shared->closed || GenerationOf(base) != shared->generation) {
            shared->FreeLocked(base);
        } else {
            shared->idle.push_back({base, shared->now()});
            shared->TrimLocked();
        }
        const bool last = shared->closed && shared->live == 0;
        lock.unlock();
        if (last)
            delete shared;
    }

    // A buffer of the current layout: an idle one, or a new one.
    uint8_t* TakeLocked()
    {
        TrimLocked();
        if (!idle.empty()) {
            uint8_t* base = idle.back().base;
            idle.pop_back();
            return base;
        }
        auto* base = static_cast<uint8_t*>(av_malloc(kHeader + layout.size));
        if (!base)
            return nullptr;
        GenerationOf(base) = generation;
        ++made;
        ++live;
        return base;
    }

    void GiveBackLocked(uint8_t* base) { idle.push_back({base, now()}); }
};

PicturePool::PicturePool(Clock::duration idleRelease, std::function<Clock::time_point()> now)
    : shared_(new Shared(idleRelease, std::move(now)))
{
}

PicturePool::~PicturePool()
{
    std::unique_lock lock(shared_->mutex);
    shared_->closed = true;
    shared_->FreeIdleLocked();
    const bool last = shared_->live == 0;
    lock.unlock();
    if (last)
        delete shared_;
}

AvFramePtr PicturePool::Get(int width, int height, AVPixelFormat format)
{
    AvFramePtr frame = MakeAvFrame();
    if (!frame)
        return nullptr;
    std::unique_lock lock(shared_->mutex);
    if (!shared_->layout.Same(width, height, format)) {
        Layout layout;
        if (!MakeLayout(width, height, format, layout))
            return nullptr;
        shared_->FreeIdleLocked();
        shared_->layout = layout;
        ++shared_->generation;
    }
    const Layout layout = shared_->layout;
    uint8_t* base = shared_->TakeLocked();
    if (!base)
        return nullptr;
    uint8_t* data = base + kHeader;
    frame->buf[0] = av_buffer_create(data, layout.size, &Shared::Return, shared_, 0);
    if (!frame->buf[0]) {
        shared_->GiveBackLocked(base);
        return nullptr;
    }
    lock.unlock();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    for (int i = 0; i < 4; ++i)
        frame->linesize[i] = layout.linesize[i];
    if (av_image_fill_pointers(frame->data, format, layout.paddedHeight, data, frame->linesize) < 0)
        return nullptr;  // cannot fail for a layout that was made; the buffer goes back with the frame
    for (int i = 1; i < 4; ++i)
        if (frame->data[i])
            frame->data[i] += i * kPlanePadding;
    frame->extended_data = frame->data;
    return frame;
}

size_t PicturePool::Made() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->made;
}

size_t PicturePool::Live() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->live;
}

size_t PicturePool::Idle() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->idle.size();
}
