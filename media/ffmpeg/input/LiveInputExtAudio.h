// External audio: a capture thread on an audio device (or any sound source of
// the sinks file) whose sound replaces chosen channels of the sink's frames.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/input/LiveInputOpen.h"
#include "media/ffmpeg/input/LiveInputThread.h"
#include "media/ffmpeg/input/Sinks.h"

// The hand-over between the two clocks: the device writes at its pace, the
// sink's frames take their duration's worth. A lead is kept against late
// deliveries (and grows when one was later still); much more is latency and
// is dropped, less is filled with silence.
class AudioTap {
public:
    static constexpr int kChannels = 2;

    AudioTap();
    void Write(const AVFrame* audio);
    // Puts the tap's channel i into the frame's channel channels[i]; listed
    // channels the frame does not have are skipped.
    void MixInto(AVFrame* audio, const std::vector<int>& channels);

private:
    std::mutex mutex_;
    SampleQueue queue_{kChannels};
    bool primed_ = false;  // holds back after running dry until a lead built up again
    int lead_;             // samples held back beyond the frame being filled
};

class ExtAudioCapture final : public CaptureThread {
public:
    ExtAudioCapture(SinkEntry entry, std::shared_ptr<AudioTap> tap);

protected:
    void Run() override;

private:
    enum class SessionEnd { Stopped, Failed, Ended };
    SessionEnd Session();

    SinkEntry entry_;
    std::shared_ptr<AudioTap> tap_;
    InterruptTest interrupt_;
};
