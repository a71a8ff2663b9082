// The FFmpeg engine's writer: encodes the frames pushed to it and sends them to
// a stream URL or a file. A bounded queue of frames stands in front of the
// encoding thread, and a queue of packets bounded in media time between it and
// the session's sender (see FFWriterSession), so a slow network drops whole
// groups of pictures instead of holding up encoding. A network output that fails reconnects itself about once a second;
// meanwhile frames are taken and dropped (counted as overflows, not as frames
// in), so the program sees the outage as a frozen frame count and its stall
// check decides, while refusals stay the sign of a real write error.
// The frame format is known only when frames come: the first frame after an
// open that the encoders cannot take (a channel count without a usual layout)
// is refused with the reason, and every frame after it, until the next open.
//
// Attributes: "writer.buffers" (queue length, default 100), "video.buffers"
// (kept), and the statistics "stat::frames_in", "stat::breaks_in",
// "stat::buffers_overflow", "stat::buffered", "stat::frames_dropped" (encoded
// pictures the packet queue dropped), "stat::frames_out" (pictures the file or
// server has taken, over every open) as decimal text; "stat::state" is
// "open", "reconnecting" (a stream lost and tried again every second),
// "failed" (an output that refuses frames until it is reopened: a write error,
// frames it cannot encode) or "closed" (never opened, closed, or an open that
// was refused); "stat::error" is
// the last failure's cause and "writer.destination" what the last open opened
// (a recording's file, whose name may carry "_2", "_3"...; stream keys masked).
// A stream's "is back after" line gives the time since its destination was
// lost, even when the writer was closed and opened again meanwhile, or another
// writer of this process lost it (see Outages.h).
//
// A destination text that names several destinations ("a|b|/folder") is run
// by FFMultiWriter (MultiWriter.h): one encode, each destination on its own,
// figures per destination by name (media/WriterDestinations.h), and
// "writer.new_file" to cut its recordings while its streams stay connected.
// With format='tee' the text goes whole to FFmpeg's tee muxer instead; the
// outputs it goes on without are logged and reported one by one (TeeOutputs.h).
//
// Every operation may be called from any thread while others use the writer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/MediaSdk.h"
#include "media/ffmpeg/output/FrameIntake.h"
#include "media/ffmpeg/output/Muxer.h"
#include "media/ffmpeg/output/TeeOutputs.h"
#include "media/ffmpeg/output/WriterQueue.h"

struct TOutputPlan;
class FFWriterSession;
class FFMultiWriter;

class FFWriter final : public IMFWriter, public IMNamedValues {
public:
    FFWriter();
    ~FFWriter() override;

    // Returns M_OK once the file is created or the stream is connected or being
    // retried; M_INVALIDARG for a configuration FFmpeg refuses, M_FAIL for a file
    // that cannot be created. The reason goes to MediaLog.
    MResult OpenOutput(const std::string& destination, int flag, const std::string& config) override;
    // Finishes the file or stream; returns within about two seconds even when
    // the network is stuck. Frames still queued after one second are dropped.
    MResult CloseOutput(int flag) override;
    // M_OK when taken (or dropped while a stream reconnects); M_FALSE when the
    // queue stayed full for the wait (an overflow); M_FAIL when the output is
    // closed or failed, or cannot encode the frame's format; M_INVALIDARG for a
    // frame that is not the engine's or has no picture.
    MResult PushFrame(const IMFFramePtr& frame, int waitMs, const std::string& hints) override;

    MResult SetAttribute(const std::string& name, const std::string& value) override;
    MResult GetAttribute(const std::string& name, std::string& value) override;

    static constexpr std::chrono::milliseconds kRetryPeriod{1000};
    static constexpr std::chrono::milliseconds kDrainBudget{1000};
    static constexpr std::chrono::milliseconds kCloseBudget{1500};

private:
    enum class EState { Closed, Open, Reconnecting, Failed };

    void CloseLocked();
    std::shared_ptr<FFMultiWriter> Multi() const;
    std::unique_ptr<FFWriterSession> NewSession();
    void Run();
    void WriteOne(const FFFramePtr& frame);
    void NoteDrops();
    void NoteDestination();
    void OnOutputFailed(const std::string& cause);
    void TryReconnect();
    void KeepEncoding();
    void NoteFailedAttempt(const std::string& error);
    void NoteBack();
    void FinishOutput();
    void SetState(EState state, const std::string& cause = "");
    void ClearCause();
    bool IsNetwork() const;
    bool Reconnecting() const;
    std::string StateName() const;
    bool FormatRefused(const FFFrame& frame);

    std::mutex control_;  // one OpenOutput or CloseOutput at a time
    TWriterQueue queue_;
    TIoGuard guard_;
    std::thread worker_;
    std::unique_ptr<TOutputPlan> plan_;
    std::unique_ptr<FFWriterSession> session_;  // used by the worker while it runs
    std::string where_;                          // the destination, loggable
    std::string outageKey_;                      // the destination as given: its outages outlive this writer

    TFrameIntake intake_;  // breaks, and the first frame after an open checked against the encoders

    mutable std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    EState state_ = EState::Closed;
    bool stopping_ = false;
    std::string cause_;
    std::string destination_;  // as "writer.destination" gives it
    std::chrono::steady_clock::time_point downSince_;
    std::chrono::steady_clock::time_point nextAttempt_;
    std::chrono::steady_clock::time_point closeStarted_;
    int failedAttempts_ = 0;

    std::atomic<int64_t> framesIn_{0};
    std::atomic<int64_t> overflows_{0};
    std::atomic<int64_t> picturesDropped_{0};  // encoded, by a sender that fell behind
    std::atomic<int64_t> picturesWritten_{0};  // taken by the destination, over every open
    int64_t droppedLogged_ = 0;                 // the worker's

    std::atomic<int> writerBuffers_{100};
    std::atomic<int> videoBuffers_{100};

    TTeeOutputs tee_;  // format='tee': its outputs, reported one by one
    // A destination text of several destinations is the multi-writer's.
    mutable std::mutex multiMutex_;
    std::shared_ptr<FFMultiWriter> multi_;
};
