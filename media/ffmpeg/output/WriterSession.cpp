#include "media/ffmpeg/output/WriterSession.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/MediaSdk.h"

namespace {

constexpr std::chrono::milliseconds kSenderWait{250};

std::chrono::milliseconds BacklogFor(const TOutputPlan& plan)
{
    return plan.target.kind == EOutputKind::Network ? FFWriterSession::kNetworkBacklog
                                                    : FFWriterSession::kFileBacklog;
}

} // namespace

FFWriterSession::FFWriterSession(const TOutputPlan& plan, TIoGuard& guard, std::atomic<int64_t>* droppedPictures,
                                 std::atomic<int64_t>* writtenPictures)
    : plan_(plan),
      guard_(guard),
      muxer_(std::make_unique<FFMuxer>(guard)),
      packets_(BacklogFor(plan), droppedPictures),
      writtenPictures_(writtenPictures)
{
}

FFWriterSession::~FFWriterSession()
{
    packets_.Clear();
    StopSender();
}

int FFWriterSession::Connect(std::string& error)
{
    const int ret = muxer_->Open(plan_.target, plan_.muxerOptions, error);
    connected_ = ret >= 0;
    return ret;
}

TPacketSink FFWriterSession::SinkFor(int stream, AVRational timeBase, bool video)
{
    return [this, stream, timeBase, video](AvPacketPtr packet) {
        // Video runs at a constant rate of one tick per frame; the muxers need
        // the duration to place the last picture of a fragment or a file.
        if (video && packet->duration <= 0)
            packet->duration = 1;
        Take(std::move(packet), stream, timeBase, video);
        return 0;
    };
}

void FFWriterSession::Take(AvPacketPtr packet, int stream, AVRational timeBase, bool video)
{
    if (joined_) {
        Queue(std::move(packet), stream, timeBase, video);
    } else if (!video) {
        recentSound_.Remember(*packet, timeBase);
    } else if (connected_ && (packet->flags & AV_PKT_FLAG_KEY)) {
        Join(std::move(packet), stream, timeBase);
    }
}

// Time stamps from the connection's first keyframe; sound from before it is
// the encoder's lead-in there, as at the start of any output.
void FFWriterSession::Queue(AvPacketPtr packet, int stream, AVRational timeBase, bool video)
{
    const int64_t shift = av_rescale_q(originVideo_, encoders_.Video()->time_base, timeBase);
    if (!video && packet->pts != AV_NOPTS_VALUE) {
        const int64_t leadIn = encoders_.Audio()->initial_padding;
        if (packet->pts < shift - leadIn)
            return;
    }
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= shift;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= shift;
    TQueuedPacket item;
    item.seconds = packet->dts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(packet->dts) * av_q2d(timeBase);
    item.packet = std::move(packet);
    item.stream = stream;
    item.timeBase = timeBase;
    item.video = video;
    packets_.Push(std::move(item));
}

// The video encoder looks ahead, so the sound of the keyframe's moment came
// out of the encoders before it: the connection takes it from the sound kept.
void FFWriterSession::Join(AvPacketPtr keyframe, int stream, AVRational timeBase)
{
    joined_ = true;
    originVideo_ = keyframe->pts;
    Queue(std::move(keyframe), stream, timeBase, true);
    const AVRational soundBase = recentSound_.TimeBase();
    for (const AvPacketPtr& kept : recentSound_.Packets())
        if (AvPacketPtr copy{av_packet_clone(kept.get())})
            Queue(std::move(copy), audioStream_, soundBase, false);
    recentSound_.Clear();
}

bool FFWriterSession::WantKeyframe()
{
    if (joined_)
        return false;
    const auto every = std::max<int64_t>(1, std::llround(kKeyframeSecondsWhileLost * av_q2d(encoders_.FrameRate())));
    return framesSinceKeyframe_++ % every == 0;
}

int FFWriterSession::AddStreams(FFMuxer& muxer, std::string& error)
{
    int ret = muxer.AddStream(encoders_.Video(), error);
    if (ret >= 0 && encoders_.Audio())
        ret = muxer.AddStream(encoders_.Audio(), error);
    return ret < 0 ? ret : 0;
}

int FFWriterSession::Start(const FFFrame& first, std::string& error)
{
    int ret = encoders_.Open(plan_, first, plan_.target.format->flags & AVFMT_GLOBALHEADER, error);
    if (ret < 0) {
        encodersFailed_ = true;  // perhaps half open: never kept for another connection
        return ret;
    }
    // The stream numbers are the same in every container of these encoders.
    videoStream_ = 0;
    audioStream_ = encoders_.Audio() ? 1 : -1;
    encoders_.SetSinks(SinkFor(videoStream_, encoders_.Video()->time_base, true),
                       encoders_.Audio() ? SinkFor(audioStream_, encoders_.Audio()->time_base, false) : nullptr);
    if (!connected_) {
        joined_ = false;  // not reached yet: the first connection waits for a keyframe too
        return 0;
    }
    if ((ret = AddStreams(*muxer_, error)) < 0)
        return ret;
    ret = muxer_->WriteHeader(error);
    if (ret >= 0)
        sender_ = std::thread(&FFWriterSession::Send, this);
    return ret;
}

void FFWriterSession::Send()
{
    while (!packets_.Drained()) {
        TQueuedPacket item = packets_.Pop(kSenderWait);
        if (!item.packet)
            continue;
        std::string error;
        const int ret = muxer_->WritePacket(item.packet.get(), item.stream, item.timeBase, error);
        if (ret < 0) {
            {
                std::lock_guard lock(sendErrorMutex_);
                sendError_ = error;
                sendCode_ = ret;
            }
            sendFailed_ = true;
            packets_.Close();
            packets_.Clear();
            return;
        }
        if (item.video && writtenPictures_)
            ++*writtenPictures_;
    }
}

void FFWriterSession::StopSender()
{
    packets_.Close();
    if (sender_.joinable())
        sender_.join();
}

int FFWriterSession::SendFailed(std::string& error) const
{
    if (!sendFailed_)
        return 0;
    std::lock_guard lock(sendErrorMutex_);
    error = sendError_;
    return sendCode_;
}

int FFWriterSession::Write(const FFFrame& frame, std::string& error)
{
    if (int ret = SendFailed(error); ret < 0)
        return ret;
    if (!encoders_.IsOpen()) {
        int ret = Start(frame, error);
        if (ret < 0)
            return ret;
    }
    return encoders_.Encode(frame, WantKeyframe(), error);
}

void FFWriterSession::Abandon()
{
    packets_.Clear();
    StopSender();
    muxer_->Abandon();
}

bool FFWriterSession::CanRejoin() const
{
    return !encodersFailed_ && std::strcmp(plan_.target.format->name, "tee") != 0;
}

void FFWriterSession::Lose()
{
    Abandon();
    // The failure was the lost connection's; the next starts clean.
    {
        std::lock_guard lock(sendErrorMutex_);
        sendError_.clear();
        sendCode_ = 0;
    }
    sendFailed_ = false;
    connected_ = false;
    joined_ = false;
    framesSinceKeyframe_ = 0;
}

int FFWriterSession::Rejoin(std::string& error)
{
    auto muxer = std::make_unique<FFMuxer>(guard_);
    int ret = muxer->Open(plan_.target, plan_.muxerOptions, error);
    if (ret >= 0 && !encoders_.IsOpen()) {
        // No frame came yet: the first starts the container as usual.
        muxer_ = std::move(muxer);
        connected_ = true;
        return 0;
    }
    if (ret >= 0)
        ret = AddStreams(*muxer, error);
    if (ret >= 0)
        ret = muxer->WriteHeader(error);
    if (ret < 0)
        return ret;
    muxer_ = std::move(muxer);
    packets_.Reopen();
    sender_ = std::thread(&FFWriterSession::Send, this);
    connected_ = true;
    return 0;
}

int FFWriterSession::Finish(std::string& error)
{
    if (!connected_)
        return 0;  // lost: the container was let go then
    int ret = 0;
    if (encoders_.IsOpen() && sender_.joinable())
        ret = encoders_.Flush(error);
    // The sender takes what is queued; a network's close deadline bounds it.
    StopSender();
    if (ret >= 0)
        ret = SendFailed(error);
    std::string finishError;
    int finished = muxer_->Finish(finishError);
    if (ret >= 0 && finished < 0) {
        ret = finished;
        error = finishError;
    }
    return ret;
}
