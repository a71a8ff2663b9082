// Turns a source's pictures and sound, each with its own timestamps, into the
// input's frames: one picture on each tick of the requested rate (dropped or
// repeated to fit), each with exactly its tick's worth of sound.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/common/FormatGeometry.h"
#include "media/ffmpeg/input/LiveInputThread.h"

// The input's clock: microseconds since `origin`. gapsFilled moves on whenever
// the reader filled a gap with no-signal frames, so the next real picture
// starts again from now instead of from its old timeline, and after the last
// no-signal frame (lastFilledUs), never beside it.
struct InputClock {
    SteadyClock::time_point origin = SteadyClock::now();
    std::shared_ptr<std::atomic<uint64_t>> gapsFilled = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<std::atomic<int64_t>> lastFilledUs = std::make_shared<std::atomic<int64_t>>(-1);

    int64_t NowUs() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - origin)
            .count();
    }
};

class FrameAssembler {
public:
    // Takes ownership of both frames.
    using Deliver = std::function<void(AVFrame* video, AVFrame* audio, int64_t ptsUs, FrameRate rate)>;

    FrameAssembler(Deliver deliver, InputClock clock);
    ~FrameAssembler();
    FrameAssembler(const FrameAssembler&) = delete;
    FrameAssembler& operator=(const FrameAssembler&) = delete;

    void SetGeometry(const FrameGeometry& geometry);
    // On: a late picture's missing ticks are filled with copies of the one before.
    void SetStabilize(bool on) { stabilize_ = on; }
    // Off: the source has no sound and every frame carries silence.
    void SetAudioExpected(bool on);
    // The next picture starts a new stretch of time (reconnect, loop, seek).
    void Discontinuity();

    // How many frames the picture at sourceUs makes: 0 drops it (its tick is taken).
    int Admit(int64_t sourceUs);
    // The picture of the last Admit, converted; takes ownership.
    void PushVideo(AVFrame* picture, int copies);
    void PushAudio(const AVFrame* audio, int64_t sourceUs);
    // Gives out what waits for sound, padded with silence.
    void Flush();

private:
    struct Pending {
        AVFrame* picture;
        int64_t tick;
        int64_t soundAt;  // source position of its first sample, at 48 kHz
    };

    void TryDeliver(bool force);
    void SkipFilledTicks();
    AVFrame* TakeSound(const Pending& item, bool force, bool& ready);
    int MaxPending() const;

    Deliver deliver_;
    InputClock clock_;
    FrameGeometry geometry_;
    bool stabilize_ = false;
    bool audioExpected_ = false;

    bool anchored_ = false;
    int64_t anchorSourceUs_ = 0;
    int64_t anchorTick_ = 0;
    int64_t lastTick_ = -1;
    int64_t firstNewTick_ = 0;
    uint64_t gapsSeen_ = 0;

    std::deque<Pending> pending_;
    AVFrame* lastPicture_ = nullptr;  // what a repeated tick shows
    std::unique_ptr<SampleQueue> sound_;
    int64_t soundHead_ = 0;  // source position of the queue's first sample
};
