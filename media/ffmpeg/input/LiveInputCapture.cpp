/*
 * Runs a demuxed sink on its capture thread: opens the input, decodes its packets, and hands
 * pictures and sound with source times in microseconds to a FrameAssembler, which delivers them
 * through the outlet. Run repeats sessions until the thread is stopped, and each Session builds a
 * fresh DemuxSession, so timing and conversion state do not survive a reopen. Inside a session,
 * ReadLoop sends pictures through OnPicture and Place, and sound through OnSound. The interrupt
 * callback and the time of the last picture together form a watchdog that breaks off reads from a
 * silent live feed.
 */
#include "media/ffmpeg/input/LiveInputCapture.h"

#include <vector>

#include "diagnostics/SecretMask.h"

namespace {

constexpr auto kRetryAfterFailure = std::chrono::seconds(1);
constexpr auto kRetryAfterEnd = std::chrono::milliseconds(200);
constexpr int64_t kStallLimitUs = 5000000;

FrameRate ToFrameRate(AVRational rate)
{
    // An unknown rate becomes an empty FrameRate; SetSource replaces the stored rate only with a
    // valid one.
    if (rate.num <= 0 || rate.den <= 0)
        return {};
    return {rate.num, rate.den};
}

} // namespace

struct DemuxSession {
    explicit DemuxSession(std::shared_ptr<FrameOutlet> outlet) : assembler(std::move(outlet)) {}

    OpenInput input;
    FrameAssembler assembler;
    VideoScaler scaler;
    Deinterlacer deinterlacer;
    AudioResampler resampler;
    Pacer pacer;
    bool paced = false;
    FrameGeometry geometry;
    // A value no counter reaches in practice, so the first RefreshGeometry resolves the target
    // format.
    uint64_t generation = UINT64_MAX;
    SourceGeometry source;
    int64_t lastPictureUs = 0;
    bool havePictureTime = false;
    int64_t nextSoundUs = 0;
    // Guards the loop at end of file: a rewind that yielded no picture is not followed by another,
    // which would spin. The flag below covers the whole session and picks the retry pause.
    bool deliveredSinceRewind = false;
    bool delivered = false;
};

DemuxCapture::DemuxCapture(SinkEntry entry, std::shared_ptr<FrameOutlet> outlet,
                           std::shared_ptr<TargetFormat> target, bool stabilize)
    : CaptureThread(entry.name),
      entry_(std::move(entry)),
      outlet_(std::move(outlet)),
      target_(std::move(target)),
      timeline_(outlet_->Timeline()),
      stabilize_(stabilize)
{
    // OpenSinkInput gets this callback by address; returning true breaks off a blocking open or
    // read. While the watchdog is disarmed, only a stop does so.
    interrupt_ = [this] {
        if (Stopping())
            return true;
        if (!Stalled())
            return false;
        // Packets already read may still come out after this, and their
        // pictures reset the watch; remember why the read ended.
        stallStopped_ = true;
        return true;
    };
}

SourceGeometry DemuxCapture::Source() const
{
    std::lock_guard lock(sourceMutex_);
    return source_;
}

void DemuxCapture::SetSource(int width, int height, FrameRate rate)
{
    std::lock_guard lock(sourceMutex_);
    source_.width = width;
    source_.height = height;
    if (rate.Valid())
        source_.rate = rate;
}

// Only pictures count, so a feed that still sends sound can stall. With the last picture at 10 s,
// this turns true just after 15 s.
bool DemuxCapture::Stalled() const
{
    return watchdogArmed_.load() && timeline_.NowUs() - lastPictureUs_.load() > kStallLimitUs;
}

void DemuxCapture::Run()
{
    while (!Stopping()) {
        SessionEnd end = Session();
        if (end == SessionEnd::Stopped)
            return;
        // A failed session waits 1 s before the next try; one that had shown a picture waits only
        // 200 ms.
        auto pause = end == SessionEnd::Failed ? std::chrono::milliseconds(kRetryAfterFailure)
                                               : kRetryAfterEnd;
        if (!SleepUntil(SteadyClock::now() + pause))
            return;
    }
}

DemuxCapture::SessionEnd DemuxCapture::Session()
{
    DemuxSession s(outlet_);
    // Disarmed before opening, because lastPictureUs_ still holds the previous session's time and
    // would break off the open at once.
    watchdogArmed_ = false;
    stallStopped_ = false;
    std::string error;
    if (OpenSinkInput(entry_, true, &interrupt_, s.input, error) < 0) {
        if (Stopping())
            return SessionEnd::Stopped;
        LogOnce("Live input '" + entry_.name + "': cannot open " + MaskStreamSecrets(entry_.url) +
                ": " + error);
        return SessionEnd::Failed;
    }
    s.paced = PlaysAsFile(entry_, s.input);
    const AVStream* video = s.input.format->streams[s.input.videoStream];
    SetSource(video->codecpar->width, video->codecpar->height,
              ToFrameRate(av_guess_frame_rate(s.input.format.get(), const_cast<AVStream*>(video),
                                              nullptr)));
    // Without a sound stream, frames go out with silence at once instead of waiting for samples
    // that cannot come.
    s.assembler.SetAudioExpected(s.input.audioStream >= 0);
    s.assembler.SetStabilize(stabilize_);
    RefreshGeometry(s);

    // Set before arming, so the feed has the full limit to show its first picture. Paced input
    // stays unarmed: Place sleeps between its pictures, and that quiet is not a lost feed.
    lastPictureUs_ = timeline_.NowUs();
    watchdogArmed_ = !s.paced;
    SessionEnd end = ReadLoop(s);
    watchdogArmed_ = false;
    // Pictures still waiting for sound go out padded with silence before the assembler is
    // destroyed with the session.
    s.assembler.Flush();
    return Stopping() ? SessionEnd::Stopped : end;
}

DemuxCapture::SessionEnd DemuxCapture::ReadLoop(DemuxSession& s)
{
    AvPacketPtr packet = MakeAvPacket();
    AvFramePtr decoded = MakeAvFrame();
    if (!packet || !decoded) {
        LogOnce("Live input '" + entry_.name + "': out of memory");
        return SessionEnd::Failed;
    }
    auto onPicture = [&](AVFrame* frame) { OnPicture(s, frame); };
    auto onSound = [&](AVFrame* frame) { OnSound(s, frame); };
    SessionEnd end = SessionEnd::Failed;
    std::string error;
    while (!Stopping()) {
        int ret = av_read_frame(s.input.format.get(), packet.get());
        if (ret == AVERROR(EAGAIN)) {
            SleepUntil(SteadyClock::now() + std::chrono::milliseconds(5));
            continue;
        }
        if (ret == AVERROR_EOF) {
            // The decoders' delayed frames must come out first, while the old anchor and pacing
            // still fit their timestamps.
            Drain(s);
            if (s.paced && s.deliveredSinceRewind && RewindInput(s.input)) {
                // Timestamps jump back after a rewind, so everything that relates source time to
                // the clock or to earlier pictures starts over.
                s.assembler.Discontinuity();
                s.pacer.Reset();
                s.deinterlacer.Reset();
                s.havePictureTime = false;
                s.deliveredSinceRewind = false;
                continue;
            }
            end = AtEnd(s);
            break;
        }
        if (ret < 0) {
            if (stallStopped_)
                LogStall();
            else if (!Stopping())
                LogOnce("Live input '" + entry_.name + "': " + AvErrorText(ret));
            end = s.delivered ? SessionEnd::Ended : SessionEnd::Failed;
            break;
        }
        if (packet->stream_index == s.input.videoStream) {
            // A decoding error is logged and reading goes on; one damaged packet does not end the
            // session.
            if (DecodePacket(s.input.video.get(), packet.get(), decoded.get(), onPicture, error) < 0)
                LogOnce("Live input '" + entry_.name + "': " + error);
        } else if (packet->stream_index == s.input.audioStream) {
            if (DecodePacket(s.input.audio.get(), packet.get(), decoded.get(), onSound, error) < 0)
                LogOnce("Live input '" + entry_.name + "': " + error);
        }
        av_packet_unref(packet.get());
    }
    return end;
}

DemuxCapture::SessionEnd DemuxCapture::AtEnd(DemuxSession& s)
{
    // An interrupted read of a stalled feed shows as the end of the stream.
    if (stallStopped_) {
        LogStall();
        return SessionEnd::Ended;
    }
    if (!s.delivered) {
        LogOnce("Live input '" + entry_.name + "': " + MaskStreamSecrets(entry_.url) +
                " ended without a picture");
        return SessionEnd::Failed;
    }
    LogOnce("Live input '" + entry_.name + "': the feed ended; opening it again");
    return SessionEnd::Ended;
}

void DemuxCapture::LogStall()
{
    LogOnce("Live input '" + entry_.name + "': no picture for " +
            std::to_string(kStallLimitUs / 1000000) + " s; opening it again");
}

// A null packet tells a decoder that no more input follows, so it gives out the frames it was
// holding back.
void DemuxCapture::Drain(DemuxSession& s)
{
    AvFramePtr decoded = MakeAvFrame();
    if (!decoded)
        return;
    std::string error;
    auto onPicture = [&](AVFrame* frame) { OnPicture(s, frame); };
    auto onSound = [&](AVFrame* frame) { OnSound(s, frame); };
    DecodePacket(s.input.video.get(), nullptr, decoded.get(), onPicture, error);
    if (s.input.audio)
        DecodePacket(s.input.audio.get(), nullptr, decoded.get(), onSound, error);
}

// Called for each picture and sound frame, as the target may change at any time. The early return
// matters: SetGeometry forgets the picture used for repeats and may push waiting ones out without
// their sound.
void DemuxCapture::RefreshGeometry(DemuxSession& s)
{
    SourceGeometry source = Source();
    if (target_->Generation() == s.generation && source.width == s.source.width &&
        source.height == s.source.height && source.rate == s.source.rate)
        return;
    s.source = source;
    FrameGeometry geometry = target_->Resolve(source, &s.generation);
    s.assembler.SetGeometry(geometry);
    if (!geometry.SameVideo(s.geometry))
        s.deinterlacer.Reset();
    s.geometry = geometry;
}

void DemuxCapture::OnPicture(DemuxSession& s, AVFrame* decoded)
{
    const AVStream* stream = s.input.format->streams[s.input.videoStream];
    bool known = false;
    int64_t timeUs = StreamTimeUs(decoded, stream, known);
    if (!known) {
        // No timestamp: the next tick of the source's own rate, or now.
        timeUs = s.havePictureTime ? s.lastPictureUs + FrameIntervalUs(Source().rate)
                                   : timeline_.NowUs();
    }
    s.lastPictureUs = timeUs;
    s.havePictureTime = true;
    SourceGeometry source = Source();
    // The size can change in mid-stream; the empty rate leaves the known one in place.
    if (decoded->width != source.width || decoded->height != source.height)
        SetSource(decoded->width, decoded->height, {});
    RefreshGeometry(s);

    // Either the target asks for it, or this picture is interlaced and the target is not.
    const bool deinterlace =
        s.geometry.deinterlace || (decoded->interlaced_frame && !s.geometry.interlaced);
    if (!deinterlace) {
        Place(s, decoded, timeUs);
        return;
    }
    // A separate reference lets pts carry microseconds without altering the decoder's frame. One
    // push may give no picture or several, each placed by its own pts.
    AvFramePtr timed = RefAvFrame(decoded);
    if (!timed)
        return;
    timed->pts = timeUs;
    std::vector<AvFramePtr> ready;
    std::string error;
    if (s.deinterlacer.Push(timed.get(), !s.geometry.deinterlace, ready, error) < 0)
        LogOnce("Live input '" + entry_.name + "': deinterlace: " + error);
    for (const AvFramePtr& picture : ready)
        Place(s, picture.get(), picture->pts);
}

void DemuxCapture::Place(DemuxSession& s, const AVFrame* picture, int64_t sourceUs)
{
    if (s.paced && !SleepUntil(s.pacer.Due(sourceUs)))
        return;
    // Noted before Admit, so a picture dropped for lack of a free tick still proves the feed
    // alive.
    lastPictureUs_ = timeline_.NowUs();
    // Admit comes before scaling to spare dropped pictures the work: from 50 pictures per second
    // to a target of 25, about every other one gets 0. PushVideo relies on the ticks this call
    // set.
    int copies = s.assembler.Admit(sourceUs);
    if (copies <= 0)
        return;
    AvFramePtr scaled;
    std::string error;
    if (s.scaler.Scale(picture, s.geometry.width, s.geometry.height, scaled, error) < 0) {
        LogOnce("Live input '" + entry_.name + "': scale: " + error);
        return;
    }
    int num = 1, den = 1;
    SampleAspect(s.geometry, num, den);
    scaled->sample_aspect_ratio = AVRational{num, den};
    scaled->interlaced_frame = s.geometry.interlaced && picture->interlaced_frame;
    s.assembler.PushVideo(std::move(scaled), copies);
    s.deliveredSinceRewind = true;
    // Waits for a picture rather than a successful open, so an input that opens but shows nothing
    // does not get this far.
    if (!s.delivered) {
        s.delivered = true;
        ForgetLastLog();
    }
}

void DemuxCapture::OnSound(DemuxSession& s, AVFrame* decoded)
{
    const AVStream* stream = s.input.format->streams[s.input.audioStream];
    bool known = false;
    int64_t timeUs = StreamTimeUs(decoded, stream, known);
    // Sound without a timestamp continues where the last piece ended: 1024 samples at 48000 Hz
    // move the next start by 21333 microseconds.
    if (!known)
        timeUs = s.nextSoundUs;
    if (decoded->sample_rate > 0)
        s.nextSoundUs = timeUs + av_rescale(decoded->nb_samples, 1000000, decoded->sample_rate);
    // Must precede the conversion: PushAudio discards sound whose channel count differs from the
    // assembler's queue.
    RefreshGeometry(s);
    AvFramePtr converted;
    std::string error;
    if (s.resampler.Convert(decoded, s.geometry.channels, converted, error) < 0) {
        LogOnce("Live input '" + entry_.name + "': sound: " + error);
        return;
    }
    if (converted)
        s.assembler.PushAudio(converted.get(), timeUs);
}
