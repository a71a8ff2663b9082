// The capture thread of a sink that FFmpeg opens: demux, decode, convert once
// to the requested format, deliver into the ring; reopen when the feed fails,
// loop when it is a file.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "media/ffmpeg/input/LiveInputAssembler.h"
#include "media/ffmpeg/input/LiveInputOpen.h"
#include "media/ffmpeg/input/LiveInputRing.h"
#include "media/ffmpeg/input/LiveInputTarget.h"
#include "media/ffmpeg/input/LiveInputThread.h"

struct DemuxSession;

class DemuxCapture final : public CaptureThread {
public:
    DemuxCapture(SinkEntry entry, std::shared_ptr<FrameOutlet> outlet,
                 std::shared_ptr<TargetFormat> target, bool stabilize);

    // What the source delivers, once it has been opened.
    SourceGeometry Source() const;

protected:
    void Run() override;

private:
    enum class SessionEnd { Stopped, Failed, Ended };

    SessionEnd Session();
    SessionEnd ReadLoop(DemuxSession& s);
    SessionEnd AtEnd(DemuxSession& s);
    void RefreshGeometry(DemuxSession& s);
    void OnPicture(DemuxSession& s, AVFrame* decoded);
    void Place(DemuxSession& s, const AVFrame* picture, int64_t sourceUs);
    void OnSound(DemuxSession& s, AVFrame* decoded);
    void Drain(DemuxSession& s);
    bool Stalled() const;
    void LogStall();
    void SetSource(int width, int height, FrameRate rate);

    SinkEntry entry_;
    std::shared_ptr<FrameOutlet> outlet_;
    std::shared_ptr<TargetFormat> target_;
    InputTimeline& timeline_;  // the outlet's, for the input's clock
    bool stabilize_;
    InterruptTest interrupt_;

    // A live feed that opened but has shown no picture for a while is dead or
    // changed beyond what the open decoders know: open it again.
    std::atomic<bool> watchdogArmed_{false};
    std::atomic<int64_t> lastPictureUs_{0};
    std::atomic<bool> stallStopped_{false};

    mutable std::mutex sourceMutex_;
    SourceGeometry source_;
};
