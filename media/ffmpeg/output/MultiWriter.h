// The writer of a destination text that names several destinations
// ("[f=flv]rtmp://a/live/KEY|srt://b:9000|/srv/backup", diagnostics/DestinationText.h):
// one encode feeds them all. Its encoder thread takes the frames from a
// bounded queue, encodes each once and offers every packet to each
// destination, whose own packet queue and thread (FFDestination) send it on,
// reconnect, or make the day's recording files.
//
// Each destination's container: its own f=...; else, for a stream, the
// configuration's format='...' unless it is a recording's (mp4, mov, avi: the
// configuration of a recording that also streams), and the one its scheme
// calls for (FLV for rtmp://, MPEG-TS for srt:// and udp://) then or without
// one; for a folder, the configuration's format when it is mp4, mov or avi,
// else MP4, written in fragments.
// Recordings are named as a recording instance names its files:
// <folder>/yyyy_mm_dd/yyyy_mm_dd_hh_nn_ss.mp4, taken exclusively.
//
// The writer as a whole: it takes frames while a destination delivers, so
// one destination down is that destination's business. When none delivers
// and a stream among them is reconnecting, frames are taken and dropped
// (overflows, not frames in), so the program's stall check sees the outage
// as it sees that of a single stream; when none can be written at all (files
// that fail, options refused), frames are refused.
//
// FFWriter hands it the text; its operations come from FFWriter, one open or
// close at a time, the others from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/MediaSdk.h"
#include "media/ffmpeg/output/Destination.h"
#include "media/ffmpeg/output/FrameIntake.h"
#include "media/ffmpeg/output/WriterEncoders.h"
#include "media/ffmpeg/output/WriterQueue.h"

// Whether the writer runs the destination text as several destinations:
// it names several (or one with options in brackets), and the configuration
// does not hand it to FFmpeg's tee muxer (format='tee').
bool UsesSeveralDestinations(const std::string& destination, const std::string& config);

class FFMultiWriter {
public:
    using Clock = std::chrono::steady_clock;

    explicit FFMultiWriter(TFrameIntake& intake);
    ~FFMultiWriter();  // Close()

    // M_OK once a destination is open or a stream is being tried again;
    // M_INVALIDARG when every destination refused the configuration or its
    // options; M_FAIL when none can be written (each is tried again every
    // second, and frames are refused meanwhile). Each reason goes to MediaLog.
    MResult Open(const std::string& destination, const std::string& config, size_t frameBuffers);
    // Finishes every destination; returns within about two seconds.
    void Close();
    // A frame the writer's checks let through.
    MResult Push(FFFramePtr frame, int waitMs);
    void SetFrameBuffers(size_t count) { queue_.SetCapacity(count); }

    // The statistics of the writer as a whole and of each destination
    // (media/WriterDestinations.h); false for a name that is not its own.
    bool GetAttribute(const std::string& name, std::string& value) const;
    // "writer.new_file": cuts the recordings, waiting up to two seconds for
    // the next keyframe to do it. M_INVALIDARG when closed.
    MResult SetAttribute(const std::string& name, const std::string& value);

    static constexpr std::chrono::milliseconds kDrainBudget{1000};
    static constexpr std::chrono::milliseconds kCutWait{2000};

private:
    enum class EWhole { Delivering, Reconnecting, Failed };
    struct TSlot {
        TDestinationSettings settings;
        std::unique_ptr<FFDestination> destination;  // null: refused as written
    };

    EWhole Whole() const;
    std::string StateName() const;
    std::string Cause() const;
    std::string GoingOn() const;
    void WantKeyframe();
    void Run();
    void Encode(const FFFrame& frame);
    bool OpenEncoders(const FFFrame& first);
    void Offer(const AVPacket& packet, bool video, AVRational timeBase);
    void FailEncoding(const std::string& cause);
    void FinishAll();
    MResult CutRecordings();

    TFrameIntake& intake_;
    TWriterQueue queue_;
    std::thread worker_;
    std::string where_;                  // the whole text, masked

    mutable std::mutex slotsMutex_;      // the list is replaced only by Open
    std::vector<TSlot> slots_;

    // The encoder thread's.
    TOutputPlan shared_;                 // what the encoders are made of
    bool globalHeader_ = false;
    std::unique_ptr<FFWriterEncoders> encoders_;

    std::atomic<bool> open_{false};
    std::atomic<bool> encodeFailed_{false};
    std::atomic<bool> keyframeWanted_{false};
    std::atomic<int64_t> framesEncoded_{0};
    std::atomic<int64_t> framesIn_{0};
    std::atomic<int64_t> overflows_{0};

    mutable std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    bool stopping_ = false;
    Clock::time_point closeStarted_;
    std::string cause_;                  // why the open or the encoding failed
    std::string cutRefusal_;
};
