/*
 * Replaces chosen channels of a sink's audio with sound from a separate source. ExtAudioCapture
 * opens that source, decodes and resamples it and writes the result into an AudioTap, while
 * MixInto takes out as many samples as each frame holds. The tap's mutex guards the queue, the
 * lead and the primed flag, since both sides change them. A session that ends or fails is followed
 * by a new one until the thread is told to stop.
 */
#include "media/ffmpeg/input/LiveInputExtAudio.h"

#include <algorithm>
#include <cstring>

#include "diagnostics/SecretMask.h"
#include "media/ffmpeg/input/LiveInputOpen.h"

namespace {

// The lead the tap keeps to ride out a late delivery of the device. It starts
// at 100 ms (a fragment of the sound server and a frame's worth) and grows by
// half each time the device was later than that, up to 400 ms.
constexpr int kLeadSamples = kEngineSampleRate / 10;
constexpr int kMaxLeadSamples = kEngineSampleRate * 2 / 5;
// Beyond the lead, this much more is latency and goes.
constexpr int kSlackSamples = kEngineSampleRate / 5;
constexpr auto kRetryDelay = std::chrono::seconds(1);

} // namespace

AudioTap::AudioTap() : lead_(kLeadSamples) {}

void AudioTap::Write(const AVFrame* audio)
{
    std::lock_guard lock(mutex_);
    queue_.Write(audio);
    // Nobody reads (no sink selected): keep only the lead, not minutes of sound.
    if (queue_.Size() > kMaxLeadSamples * 4)
        queue_.Drop(queue_.Size() - lead_);
}

// Takes one frame's worth from the queue and overwrites the listed channels with it. While the tap
// is not primed the chunk stays silent, and that silence still replaces what those channels held;
// nothing is blended.
void AudioTap::MixInto(AVFrame* audio, const std::vector<int>& channels)
{
    const int samples = audio->nb_samples;
    if (samples <= 0 || channels.empty() || av_frame_make_writable(audio) < 0)
        return;
    AvFramePtr chunk = AllocAudioFrame(kChannels, samples);
    if (!chunk)
        return;
    FillSilence(chunk.get());
    {
        std::lock_guard lock(mutex_);
        // With a lead of 100 ms and a 20 ms frame, nothing is cut until more than 320 ms is
        // queued; then the queue goes back to 120 ms. The slack keeps small differences between
        // the clocks from causing a cut on every frame.
        if (queue_.Size() > samples + lead_ + kSlackSamples)
            queue_.Drop(queue_.Size() - samples - lead_);
        if (!primed_ && queue_.Size() >= samples + lead_)
            primed_ = true;
        if (primed_ && queue_.ReadInto(chunk.get(), 0, samples) < samples) {
            // Ran dry: the rest of the chunk stays silent, and the device has
            // shown it can be later than the lead allowed for.
            primed_ = false;
            // Repeated shortfalls raise the lead from 100 to 150, 225 and about 337 ms, then it
            // stays at 400; nothing here lowers it again.
            lead_ = std::min(kMaxLeadSamples, lead_ + lead_ / 2);
        }
    }
    const int outChannels = audio->ch_layout.nb_channels;
    // A list longer than the tap's two channels repeats them: for {0, 1, 2, 3}, frame channels 0
    // and 2 get tap channel 0, and 1 and 3 get tap channel 1.
    for (size_t i = 0; i < channels.size(); ++i) {
        int target = channels[i];
        if (target < 0 || target >= outChannels)
            continue;
        // One plane per channel is copied, so the frame must hold planar float samples.
        std::memcpy(audio->extended_data[target], chunk->extended_data[i % kChannels],
                    sizeof(float) * samples);
    }
}

// The base class is initialized before entry_, so the name is read before the entry is moved from.
ExtAudioCapture::ExtAudioCapture(SinkEntry entry, std::shared_ptr<AudioTap> tap)
    : CaptureThread(entry.name), entry_(std::move(entry)), tap_(std::move(tap))
{
    interrupt_ = [this] { return Stopping(); };
}

void ExtAudioCapture::Run()
{
    while (!Stopping()) {
        SessionEnd end = Session();
        if (end == SessionEnd::Stopped)
            return;
        if (end == SessionEnd::Failed && !SleepUntil(SteadyClock::now() + kRetryDelay))
            return;
    }
}

ExtAudioCapture::SessionEnd ExtAudioCapture::Session()
{
    OpenInput input;
    std::string error;
    if (OpenSinkInput(entry_, false, &interrupt_, input, error) < 0) {
        if (Stopping())
            return SessionEnd::Stopped;
        LogOnce("External audio '" + entry_.name + "': cannot open " +
                MaskStreamSecrets(entry_.url) + ": " + error);
        return SessionEnd::Failed;
    }
    const bool paced = PlaysAsFile(entry_, input);
    const AVStream* stream = input.format->streams[input.audioStream];
    AudioResampler resampler;
    Pacer pacer;
    AvPacketPtr packet = MakeAvPacket();
    AvFramePtr decoded = MakeAvFrame();
    SessionEnd end = SessionEnd::Ended;
    bool delivered = false;
    auto take = [&](AVFrame* frame) {
        bool known = false;
        int64_t timeUs = StreamTimeUs(frame, stream, known);
        if (paced && known)
            SleepUntil(pacer.Due(timeUs));
        AvFramePtr converted;
        std::string convertError;
        if (resampler.Convert(frame, AudioTap::kChannels, converted, convertError) < 0) {
            LogOnce("External audio '" + entry_.name + "': " + convertError);
            return;
        }
        if (converted)
            tap_->Write(converted.get());
        if (!delivered) {
            delivered = true;
            ForgetLastLog();
        }
    };
    while (packet && decoded && !Stopping()) {
        int ret = av_read_frame(input.format.get(), packet.get());
        if (ret == AVERROR(EAGAIN)) {
            SleepUntil(SteadyClock::now() + std::chrono::milliseconds(5));
            continue;
        }
        // A file that gave no sound since its last start is not rewound, or an empty one would
        // loop without pause; it ends as Failed and waits out the retry delay. The pacer is reset
        // because the timestamps start over.
        if (ret == AVERROR_EOF && paced && delivered && RewindInput(input)) {
            pacer.Reset();
            delivered = false;
            continue;
        }
        if (ret < 0) {
            if (!Stopping() && ret != AVERROR_EOF)
                LogOnce("External audio '" + entry_.name + "': " + AvErrorText(ret));
            end = ret == AVERROR_EOF && delivered ? SessionEnd::Ended : SessionEnd::Failed;
            break;
        }
        if (packet->stream_index == input.audioStream &&
            DecodePacket(input.audio.get(), packet.get(), decoded.get(), take, error) < 0)
            LogOnce("External audio '" + entry_.name + "': " + error);
        av_packet_unref(packet.get());
    }
    return Stopping() ? SessionEnd::Stopped : end;
}
