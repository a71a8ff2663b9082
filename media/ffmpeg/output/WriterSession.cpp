#include "media/ffmpeg/output/WriterSession.h"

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
    : plan_(plan), muxer_(guard), packets_(BacklogFor(plan), droppedPictures), writtenPictures_(writtenPictures)
{
}

FFWriterSession::~FFWriterSession()
{
    packets_.Clear();
    StopSender();
}

int FFWriterSession::Connect(std::string& error)
{
    return muxer_.Open(plan_.target, plan_.muxerOptions, error);
}

TPacketSink FFWriterSession::SinkFor(int stream, AVRational timeBase, bool video)
{
    return [this, stream, timeBase, video](AvPacketPtr packet) {
        // Video runs at a constant rate of one tick per frame; the muxers need
        // the duration to place the last picture of a fragment or a file.
        if (video && packet->duration <= 0)
            packet->duration = 1;
        TQueuedPacket item;
        item.seconds = packet->dts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(packet->dts) * av_q2d(timeBase);
        item.packet = std::move(packet);
        item.stream = stream;
        item.timeBase = timeBase;
        item.video = video;
        packets_.Push(std::move(item));
        return 0;
    };
}

int FFWriterSession::Start(const FFFrame& first, std::string& error)
{
    int ret = encoders_.Open(plan_, first, plan_.target.format->flags & AVFMT_GLOBALHEADER, error);
    if (ret < 0)
        return ret;
    videoStream_ = muxer_.AddStream(encoders_.Video(), error);
    if (videoStream_ < 0)
        return videoStream_;
    if (encoders_.Audio()) {
        audioStream_ = muxer_.AddStream(encoders_.Audio(), error);
        if (audioStream_ < 0)
            return audioStream_;
    }
    encoders_.SetSinks(SinkFor(videoStream_, encoders_.Video()->time_base, true),
                       encoders_.Audio() ? SinkFor(audioStream_, encoders_.Audio()->time_base, false) : nullptr);
    ret = muxer_.WriteHeader(error);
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
        const int ret = muxer_.WritePacket(item.packet.get(), item.stream, item.timeBase, error);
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
    return encoders_.Encode(frame, false, error);
}

void FFWriterSession::Abandon()
{
    packets_.Clear();
    StopSender();
    muxer_.Abandon();
}

int FFWriterSession::Finish(std::string& error)
{
    int ret = 0;
    if (encoders_.IsOpen() && sender_.joinable())
        ret = encoders_.Flush(error);
    // The sender takes what is queued; a network's close deadline bounds it.
    StopSender();
    if (ret >= 0)
        ret = SendFailed(error);
    std::string finishError;
    int finished = muxer_.Finish(finishError);
    if (ret >= 0 && finished < 0) {
        ret = finished;
        error = finishError;
    }
    return ret;
}
