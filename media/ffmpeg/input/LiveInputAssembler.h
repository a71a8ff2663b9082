// Turns a source's pictures and sound, each with its own timestamps, into the
// input's frames: one picture on each tick of the requested rate (dropped or
// repeated to fit), each with exactly its tick's worth of sound.
//
// The tick a frame goes out on is the input timeline's to give, at delivery
// (FrameOutlet::TakeTick): only then is it known which ticks no-signal
// pictures took while this one waited for its sound. Admit proposes the tick
// from the source's clock and decides how many frames a picture makes; a later
// tick from the timeline moves the waiting pictures with it.
#pragma once

#include <deque>
#include <memory>

#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/common/FormatGeometry.h"
#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/input/LiveInputRing.h"

class FrameAssembler {
public:
    // Frames go out through `outlet`, on the ticks its timeline gives them.
    explicit FrameAssembler(std::shared_ptr<FrameOutlet> outlet);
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
    // The picture of the last Admit, converted.
    void PushVideo(AvFramePtr picture, int copies);
    void PushAudio(const AVFrame* audio, int64_t sourceUs);
    // Gives out what waits for sound, padded with silence.
    void Flush();

private:
    struct Pending {
        AvFramePtr picture;
        int64_t tick;
        int64_t soundAt;  // source position of its first sample, at 48 kHz
    };

    void TryDeliver(bool force);
    bool TakeFrontTick();
    AvFramePtr TakeSound(const Pending& item, bool force, bool& ready);
    int MaxPending() const;

    std::shared_ptr<FrameOutlet> outlet_;
    InputTimeline& timeline_;
    FrameGeometry geometry_;
    bool stabilize_ = false;
    bool audioExpected_ = false;

    bool anchored_ = false;
    int64_t anchorSourceUs_ = 0;
    int64_t anchorTick_ = 0;
    int64_t lastTick_ = -1;
    int64_t firstNewTick_ = 0;
    uint64_t noSignalSeen_ = 0;

    std::deque<Pending> pending_;
    AvFramePtr lastPicture_;  // what a repeated tick shows
    std::unique_ptr<SampleQueue> sound_;
    int64_t soundHead_ = 0;  // source position of the queue's first sample
};
