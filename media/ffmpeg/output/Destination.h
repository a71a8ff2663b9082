// One destination of a writer of several (see MultiWriter.h): a stream or a
// folder of recordings, with its own packet queue and its own thread, which
// connects (or makes the day's file), writes, and after a loss tries again
// about once a second while the other destinations go on untouched. A slow
// destination drops its own groups of pictures, never the others'.
//
// Every connection, and every recording file, starts at a keyframe with time
// stamps from 0: the destination asks the shared encoders for one and drops
// what comes before it. A recording asked for a new file finishes the one it
// writes at the next keyframe and goes on in a new one without a gap: the
// sound still due to the old file goes there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/WriterDestinations.h"
#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/output/DestinationSettings.h"
#include "media/ffmpeg/output/Muxer.h"
#include "media/ffmpeg/output/OutputPlan.h"
#include "media/ffmpeg/output/PacketQueue.h"
#include "media/ffmpeg/output/RecentSound.h"

// The shared encoders' streams, described once they are open (the first frame).
struct TStreamLayout {
    AvCodecParametersPtr video;
    AVRational videoTimeBase{1, 25};
    AVRational frameRate{25, 1};
    AvCodecParametersPtr audio;  // null: no sound
    AVRational audioTimeBase{1, 48000};
    bool globalHeader = false;   // the encoders give their headers out of band
};

class FFDestination {
public:
    using Clock = std::chrono::steady_clock;

    struct THooks {
        std::function<void()> wantKeyframe;               // the next picture is to be a keyframe
        std::function<std::string()> othersGoingOn;       // "2 of 3 destinations go on", for the log
    };

    FFDestination(TDestinationSettings settings, TOutputPlan plan, THooks hooks);
    ~FFDestination();  // Finish and Join, when the writer did not

    // Starts its thread, which tries at once.
    void Start();
    // Waits until the first try has ended, at most until `deadline`.
    void WaitFirstTry(Clock::time_point deadline);
    // The encoders are open: their streams go into the container.
    void SetLayout(std::shared_ptr<const TStreamLayout> layout);
    // A packet of the shared encoders, in their time base. Never waits.
    void Offer(const AVPacket& packet, bool video, AVRational timeBase);

    // A recording finishes its file at the next keyframe and goes on in a new
    // one; returns the number of the cut to wait for, 0 when there is nothing
    // to cut (a stream, or a recording that is down).
    uint64_t AskCut();
    // Whether cut `ticket` was made by `deadline`; `refusal` says why it made
    // no new file (the old one then goes on).
    bool WaitCut(uint64_t ticket, Clock::time_point deadline, std::string& refusal);

    // No more packets come: what is queued goes out (a network's within the
    // close budget from `closeStarted`), then the file or stream is finished.
    void Finish(Clock::time_point closeStarted);
    void Join();

    bool Stream() const { return settings_.stream; }
    bool Delivering() const { return state_ == EState::Open; }
    // A stream lost, or not reached yet, and tried again every second.
    bool Reconnecting() const { return settings_.stream && state_ != EState::Open && state_ != EState::Closed; }
    // For the writer's destination: a stream masked, a recording by its file.
    std::string Shown() const;
    TDestinationFigures Figures() const;
    // The last failure; empty when none.
    std::string Error() const;
    int64_t PicturesDropped() const { return queueDropped_.load(); }
    int64_t PicturesSent() const { return framesOut_.load(); }

private:
    enum class EState { Starting, Open, Down, Closed };

    void Run();
    bool Connect();
    bool WaitLayout();
    bool StartOutput(FFMuxer& muxer, std::string& error);
    bool Send(TQueuedPacket& item, std::string& error);
    bool SendSound(TQueuedPacket& item, std::string& error);
    void RememberSound(const TQueuedPacket& item);
    bool SendEarlierSound(std::string& error);
    bool WriteTo(FFMuxer& muxer, TQueuedPacket& item, int64_t originVideo, std::string& error);
    bool Rotate(const TQueuedPacket& keyframe);  // false: the file before goes on
    void FinishPrevious();
    void FinishOutput();
    void Lose(const std::string& cause);
    void NoteUp();
    void NoteDown(const std::string& cause);
    std::string Where() const;
    void NoteDrops();
    void WaitRetry();
    void EndCut(const std::string& refusal);
    std::string NewRecordingPath() const;
    bool Finishing() const;

    const TDestinationSettings settings_;
    const TOutputPlan plan_;
    const THooks hooks_;
    TIoGuard guard_;
    std::thread thread_;

    // The thread's own.
    std::unique_ptr<FFMuxer> muxer_;
    std::shared_ptr<const TStreamLayout> streams_;  // what the container was started with
    bool headerWritten_ = false;
    bool joined_ = false;           // a keyframe has begun this connection or file
    int64_t originVideo_ = 0;       // the encoders' time stamp that is 0 here
    std::unique_ptr<FFMuxer> previous_;  // a recording cut: finished once its sound is in
    int64_t previousOrigin_ = 0;
    Clock::time_point previousSince_;
    TRecentSound recentSound_;
    AvBsfContextPtr inBand_;        // headers into the keyframes, for a container that wants them so
    Clock::time_point downSince_;
    Clock::time_point nextTry_;
    int failedTries_ = 0;
    bool down_ = false;             // an outage is under way
    int64_t dropsLogged_ = 0;

    TPacketQueue queue_;
    std::atomic<bool> accepting_{false};  // the encoders' packets go into the queue

    std::atomic<EState> state_{EState::Starting};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool firstTryDone_ = false;
    bool finishing_ = false;
    std::shared_ptr<const TStreamLayout> layout_;
    std::string error_;
    std::string file_;              // a recording's current file
    uint64_t cutsAsked_ = 0;
    uint64_t cutsDone_ = 0;
    std::string cutRefusal_;
    std::atomic<bool> cutWanted_{false};

    std::atomic<int64_t> framesOut_{0};
    std::atomic<int64_t> missed_{0};        // pictures given while it was down
    std::atomic<int64_t> queueDropped_{0};  // pictures its queue dropped: it fell behind
    std::atomic<int64_t> joinDropped_{0};   // pictures before the keyframe it started at
    std::atomic<int64_t> reconnects_{0};
};
