// The built-in "Test Pattern" sink: colour bars with a moving box and a 1 kHz
// tone, made in-process at the requested format and paced in real time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/common/PicturePool.h"
#include "media/ffmpeg/common/FormatGeometry.h"
#include "media/ffmpeg/input/LiveInputRing.h"
#include "media/ffmpeg/input/LiveInputTarget.h"
#include "media/ffmpeg/input/LiveInputThread.h"

// Draws the pattern. Pictures are recycled once every reader let go of them,
// and only the box moves, so a frame costs two small rectangle copies. A
// recycled picture that no frame needed for the pool's idle time is freed, so
// the pictures a burst called for (a writer's queue filled during an outage)
// go back as a steady stream shows it needs fewer.
class PatternPainter {
public:
    using Clock = PicturePool::Clock;

    explicit PatternPainter(Clock::duration idleRelease = PicturePool::kIdleRelease,
                            std::function<Clock::time_point()> now = nullptr);
    PatternPainter(const PatternPainter&) = delete;
    PatternPainter& operator=(const PatternPainter&) = delete;

    // A new reference to the picture of frame `index`, or null when out of memory.
    AvFramePtr Paint(const FrameGeometry& geometry, int64_t index);

    // Pictures kept for recycling now, held by readers or free.
    size_t Recycled() const { return slots_.size(); }

private:
    struct Box {
        int x = 0, y = 0, size = 0;
    };
    struct Slot {
        AvFramePtr picture;
        Box box;  // where this picture has the box drawn
        Clock::time_point used;
    };

    bool Prepare(const FrameGeometry& geometry);
    Box BoxAt(int64_t index) const;
    void CopyFromBackground(AVFrame* picture, const Box& box) const;
    void DrawBox(AVFrame* picture, const Box& box) const;
    Slot* FreeSlot();
    void ReleaseIdleSlots(Clock::time_point now);
    void Release();

    Clock::duration idleRelease_;
    std::function<Clock::time_point()> now_;
    FrameGeometry geometry_;
    AvFramePtr background_;
    std::vector<Slot> slots_;
};

// The tone's sound for frame `index`, continuous across frames.
AvFramePtr MakeToneFrame(const FrameGeometry& geometry, int64_t index);

class TestPatternSource final : public CaptureThread {
public:
    TestPatternSource(std::shared_ptr<FrameOutlet> outlet, std::shared_ptr<TargetFormat> target);

protected:
    void Run() override;

private:
    std::shared_ptr<FrameOutlet> outlet_;
    std::shared_ptr<TargetFormat> target_;
};
