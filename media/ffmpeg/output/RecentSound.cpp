/*
 * Queues clones of audio packets and drops the oldest once the newest pts is more than a span
 * ahead, or when there are too many.
 */
#include "media/ffmpeg/output/RecentSound.h"

void TRecentSound::Remember(const AVPacket& packet, AVRational timeBase)
{
    if (packet.pts == AV_NOPTS_VALUE)
        return;
    AvPacketPtr copy(av_packet_clone(&packet));
    if (!copy)
        return;
    timeBase_ = timeBase;
    packets_.push_back(std::move(copy));
    // In pts ticks: a 1/1000 time base makes it about 5000.
    const int64_t span = static_cast<int64_t>(kSpanSeconds / av_q2d(timeBase_));
    while (packets_.size() > kMostPackets || packets_.front()->pts < packets_.back()->pts - span)
        packets_.pop_front();
}
