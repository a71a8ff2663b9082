// One opening of a writer's output: the connection or file, the encoders that
// start with the first frame (its size and nominal rate fix the output's), and
// the sender thread that takes their packets to the container. The caller's
// thread encodes; a packet queue bounded in media time stands between the two,
// so a slow network never holds up encoding.
// Video time stamps count frames from 0 at a constant rate; audio counts samples.
// A reopened output is a new session, so it starts at 0 with a keyframe.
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
    int64_t FramesWritten() const { return encoders_.Frames(); }
    // The file or URL that Connect opened.
    std::string Destination() const { return muxer_.Destination(); }
    // For a tee container: hears which of its outputs it went on without.
    void OnTeeOutputLost(FFMuxer::TTeeOutputLost listener) { muxer_.OnTeeOutputLost(std::move(listener)); }

    // How much encoded media waits for the sender before the oldest goes.
    static constexpr std::chrono::milliseconds kNetworkBacklog{2000};
    static constexpr std::chrono::milliseconds kFileBacklog{20000};

private:
    int Start(const FFFrame& first, std::string& error);
    TPacketSink SinkFor(int stream, AVRational timeBase, bool video);
    void Send();
    void StopSender();
    // The sender's error code once sending failed, else 0.
    int SendFailed(std::string& error) const;

    const TOutputPlan& plan_;
    FFMuxer muxer_;  // the sender's alone between Start and Finish
    FFWriterEncoders encoders_;
    int videoStream_ = -1;
    int audioStream_ = -1;

    TPacketQueue packets_;
    std::thread sender_;
    std::atomic<int64_t>* const writtenPictures_;
    std::atomic<bool> sendFailed_{false};
    mutable std::mutex sendErrorMutex_;
    std::string sendError_;
    int sendCode_ = 0;
};

