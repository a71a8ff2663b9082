// The engine's live input: named sinks (category 18) and external audio
// devices (category 2), a capture thread per selected input that fills a
// bounded ring, and reads that wait on it without ever spinning.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/MediaSdk.h"
#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/common/FormatGeometry.h"
#include "media/ffmpeg/input/LiveInputProps.h"
#include "media/ffmpeg/input/LiveInputThread.h"
#include "media/ffmpeg/input/Sinks.h"

class AudioTap;
class CaptureThread;
class DemuxCapture;
class FrameOutlet;
class FrameRing;
class InputTimeline;
class NoSignalPicture;
class TargetFormat;

class FFLiveInput final : public IMFDevice,
                          public IMProps,
                          public IMFSource,
                          public IMNamedValues {
public:
    // Reads the sinks file named by SinksFilePath().
    FFLiveInput();
    explicit FFLiveInput(const std::string& sinksFile);
    ~FFLiveInput() override;
    FFLiveInput(const FFLiveInput&) = delete;
    FFLiveInput& operator=(const FFLiveInput&) = delete;

    // IMFDevice
    MResult CountInputs(int category, int& count) override;
    MResult GetInputName(int category, int index, std::string& name) override;
    // The PulseAudio source or ALSA device of an external audio entry.
    MResult GetInputDevice(int category, int index, std::string& device) override;
    MResult SelectInput(int category, int index, const std::string& options) override;
    // Closes the sink. The external audio device stays: it is chosen once at
    // start-up, while the sink is closed and selected again on every restart.
    MResult CloseInput() override;

    // IMProps
    MResult SetProperty(const std::string& name, const std::string& value) override;

    // IMFSource. Waits: > 0 that many milliseconds, < 0 until a frame comes or
    // the input closes, 0 one frame interval of the asked rate.
    MResult ReadFrame(int waitMs, IMFFramePtr& frame, const std::string& hints) override;
    MResult ReadFrameAs(const M_AV_PROPS& props, int waitMs, IMFFramePtr& frame,
                        const std::string& hints) override;

    // IMNamedValues: the properties by name, and the counters
    // "stat::frames_in", "stat::buffers_overflow", "stat::buffered",
    // "stat::no_signal_frames", "stat::no_signal" (1 while no signal).
    MResult SetAttribute(const std::string& name, const std::string& value) override;
    MResult GetAttribute(const std::string& name, std::string& value) override;

private:
    const SinkEntry* Entry(int category, int index) const;
    MResult Read(const FrameGeometry& geometry, const M_AV_PROPS* props, int waitMs,
                 IMFFramePtr& frame);
    FFFramePtr NoSignalFrame(const FrameGeometry& geometry, SteadyClock::time_point now,
                             SteadyClock::time_point& wakeAt);
    FFFramePtr Fit(FFFramePtr frame, const FrameGeometry& geometry, const M_AV_PROPS* props);
    SourceGeometry CurrentSource() const;
    void ReportProblem(const std::string& problem);
    LiveInputSettings Settings() const;
    void StopSink();
    void StopExtAudio();
    MResult SelectSink(int index);
    MResult SelectExtAudio(int index);

    std::vector<SinkEntry> sinks_;
    std::vector<SinkEntry> audioInputs_;
    // Which tick gets a real picture and which a no-signal one.
    std::shared_ptr<InputTimeline> timeline_;
    std::shared_ptr<FrameRing> ring_;
    std::shared_ptr<TargetFormat> target_;
    std::unique_ptr<NoSignalPicture> noSignal_;

    // SelectInput and CloseInput take turns; stopping a capture thread may
    // take up to a second, so reads never wait for this one.
    std::mutex selectMutex_;
    // The selection and the properties as reads see them; held only for a moment.
    mutable std::mutex stateMutex_;
    std::shared_ptr<FrameOutlet> outlet_;
    std::shared_ptr<CaptureThread> sink_;
    std::shared_ptr<DemuxCapture> demux_;  // the same thread when the sink is demuxed
    std::shared_ptr<AudioTap> tap_;
    std::shared_ptr<CaptureThread> extAudio_;
    LiveInputSettings settings_;
    std::string lastProblem_;
};
