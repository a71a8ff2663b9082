// One opening of a writer's output: the connection or file, the encoders that
// start with the first frame (its size and nominal rate fix the output's), and
// the sender thread that takes their packets to the container. The caller's
// thread encodes; a packet queue bounded in media time stands between the two,
// so a slow network never holds up encoding.
// Video time stamps count frames from 0 at a constant rate; audio counts samples.
// A reopened output is a new session, so it starts at 0 with a keyframe.
//
// A stream lost, or not reached at the start, keeps its encoders (Lose): they go on taking
// frames, with a keyframe every few pictures, and what they make is dropped.
// A new connection (Rejoin) then begins at the first keyframe out of them,
// already on its way through the encoder's look-ahead, instead of one that
// enters it then: the pictures come back that much sooner. Its time stamps
// start at 0 there, and it takes the sound of that moment, which came out of
// the encoders before the keyframe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/output/Muxer.h"
#include "media/ffmpeg/output/OutputPlan.h"
#include "media/ffmpeg/output/PacketQueue.h"
#include "media/ffmpeg/output/RecentSound.h"
#include "media/ffmpeg/output/WriterEncoders.h"

class FFWriterSession {
public:
    // Pictures the packet queue drops are added to `droppedPictures`, those
    // the destination takes to `writtenPictures`.
    FFWriterSession(const TOutputPlan& plan, TIoGuard& guard, std::atomic<int64_t>* droppedPictures = nullptr,
                    std::atomic<int64_t>* writtenPictures = nullptr);
    ~FFWriterSession();  // stops the sender; an unfinished output is closed as it is

    // Creates the file or connects (bounded by the connect budget).
    int Connect(std::string& error);
    // Encodes one frame and queues its packets; the first opens the encoders
    // and the container. Fails with the sender's error once sending failed.
    int Write(const FFFrame& frame, std::string& error);
    // Flushes the encoders, sends what is queued and finishes the container.
    int Finish(std::string& error);
    // After a failed send: stops the sender and lets the container free what
    // it holds, sending nothing more.
    void Abandon();
    // Whether a lost or never made connection can be made while the encoders
    // go on: the container is one stream of them (not a tee), and they did
    // not fail to open.
    bool CanRejoin() const;
    // After a failed send: as Abandon, but the encoders stay and Write keeps
    // them going, their packets dropped, until Rejoin connects again.
    void Lose();
    // Connects again (bounded by the connect budget) and starts the container
    // with the encoders' streams; it begins at their next keyframe.
    int Rejoin(std::string& error);
    // False before a Connect or Rejoin that worked, and after Lose.
    bool Connected() const { return connected_; }
    int64_t FramesWritten() const { return encoders_.Frames(); }
    // The file or URL that Connect opened.
    std::string Destination() const { return muxer_->Destination(); }
    // For a tee container: hears which of its outputs it went on without.
    void OnTeeOutputLost(FFMuxer::TTeeOutputLost listener) { muxer_->OnTeeOutputLost(std::move(listener)); }

    // How much encoded media waits for the sender before the oldest goes.
    static constexpr std::chrono::milliseconds kNetworkBacklog{2000};
    static constexpr std::chrono::milliseconds kFileBacklog{20000};
    // Between two keyframes asked of the encoders while the connection is lost.
    static constexpr double kKeyframeSecondsWhileLost = 0.2;

private:
    int Start(const FFFrame& first, std::string& error);
    int AddStreams(FFMuxer& muxer, std::string& error);
    TPacketSink SinkFor(int stream, AVRational timeBase, bool video);
    void Take(AvPacketPtr packet, int stream, AVRational timeBase, bool video);
    void Queue(AvPacketPtr packet, int stream, AVRational timeBase, bool video);
    void Join(AvPacketPtr keyframe, int stream, AVRational timeBase);
    bool WantKeyframe();
    void Send();
    void StopSender();
    // The sender's error code once sending failed, else 0.
    int SendFailed(std::string& error) const;

    const TOutputPlan& plan_;
    TIoGuard& guard_;
    std::unique_ptr<FFMuxer> muxer_;  // the sender's alone while it runs; never null
    FFWriterEncoders encoders_;
    int videoStream_ = -1;
    int audioStream_ = -1;

    // The encoding thread's: whether packets go out, and from where.
    bool connected_ = false;    // Connect or Rejoin reached the destination
    bool encodersFailed_ = false;
    bool joined_ = true;        // a keyframe has begun this connection
    int64_t originVideo_ = 0;   // the encoders' video time stamp that is 0 here
    int64_t framesSinceKeyframe_ = 0;
    TRecentSound recentSound_;  // while not joined

    TPacketQueue packets_;
    std::thread sender_;
    std::atomic<int64_t>* const writtenPictures_;
    std::atomic<bool> sendFailed_{false};
    mutable std::mutex sendErrorMutex_;
    std::string sendError_;
    int sendCode_ = 0;
};

