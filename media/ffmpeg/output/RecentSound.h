// The last seconds of an audio encoder's packets, as it gave them. The video
// encoder looks ahead, so the sound of a keyframe's moment came out before the
// keyframe: a connection or file that begins at that keyframe takes it from here.
#pragma once

#include <deque>

extern "C" {
#include <libavcodec/packet.h>
}

#include "media/ffmpeg/common/AvPtr.h"

class TRecentSound {
public:
    // Keeps a copy; what is more than the span behind the newest goes.
    void Remember(const AVPacket& packet, AVRational timeBase);
    const std::deque<AvPacketPtr>& Packets() const { return packets_; }
    AVRational TimeBase() const { return timeBase_; }
    void Clear() { packets_.clear(); }

    // More than any video encoder's look-ahead.
    static constexpr double kSpanSeconds = 5.0;
    static constexpr size_t kMostPackets = 1000;

private:
    std::deque<AvPacketPtr> packets_;
    AVRational timeBase_{1, 1};
};
