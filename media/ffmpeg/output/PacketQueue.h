// The encoded packets between a writer's encoder and its sender. The encoder
// never waits on it: the queue is bounded in media time, and when its packets
// span more than the bound the oldest whole groups of pictures go, from one
// video keyframe to the next, so what stays decodes and the stream stays live.
// A slow or stalled network then costs pictures on air, never the encoder's
// pace, the program thread's or memory.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "media/ffmpeg/common/AvPtr.h"

struct TQueuedPacket {
    AvPacketPtr packet;     // time stamps in the encoder's time base
    int stream = -1;        // the muxer's stream index
    AVRational timeBase{1, 1};
    bool video = false;
    double seconds = 0;     // the decode time, for the bound

    bool Keyframe() const { return video && packet && (packet->flags & AV_PKT_FLAG_KEY); }
    explicit operator bool() const { return packet != nullptr; }
};

struct TPacketDrops {
    int64_t groups = 0;   // whole groups of pictures dropped
    int64_t pictures = 0; // video packets among them
    int64_t packets = 0;  // all packets, audio included
};

class TPacketQueue {
public:
    // Pictures dropped are also added to `droppedPictures` when given, a count
    // that outlives the queue.
    explicit TPacketQueue(std::chrono::milliseconds bound, std::atomic<int64_t>* droppedPictures = nullptr)
        : bound_(std::chrono::duration<double>(bound).count()), droppedPictures_(droppedPictures)
    {
    }

    // Takes the packet at once; may drop the oldest groups to keep the bound.
    // After a drop that left no keyframe to start from, packets are dropped
    // until the next video keyframe.
    void Push(TQueuedPacket item);
    // The oldest packet; an empty one once `wait` has passed, or at once when
    // the queue is closed and empty.
    TQueuedPacket Pop(std::chrono::milliseconds wait);
    // No more packets come: Pop stops waiting once the queue is empty, and
    // what is pushed after is dropped.
    void Close();
    // Empty, and taking packets again after Close (a destination that
    // reconnected).
    void Reopen();
    // Closed and empty: the sender is done.
    bool Drained() const;
    // Drops every packet; returns how many there were.
    size_t Clear();

    size_t Size() const;
    TPacketDrops Drops() const;

private:
    double SpanLocked() const;
    void KeepBoundLocked();
    void DropFrontLocked(size_t count);
    void CountDropLocked(const TQueuedPacket& item);

    const double bound_;
    std::atomic<int64_t>* const droppedPictures_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<TQueuedPacket> queue_;
    bool closed_ = false;
    bool awaitingKeyframe_ = false;
    TPacketDrops drops_;
};
