#include "media/ffmpeg/input/LiveInputAssembler.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>

namespace {

// Timestamps of sound and picture jitter by a few milliseconds; only a larger
// difference is a real gap or overlap worth filling or cutting.
constexpr int64_t kSoundSlack = kEngineSampleRate / 50;   // 20 ms
constexpr int64_t kSoundJump = kEngineSampleRate;         // 1 s: a new timeline
constexpr int kMaxQueuedSound = kEngineSampleRate * 10;

int64_t UsToSamples(int64_t us)
{
    return av_rescale(us, kEngineSampleRate, 1000000);
}

} // namespace

FrameAssembler::FrameAssembler(std::shared_ptr<FrameOutlet> outlet)
    : outlet_(std::move(outlet)), timeline_(outlet_->Timeline())
{
    noSignalSeen_ = timeline_.NoSignalPictures();
}

void FrameAssembler::SetGeometry(const FrameGeometry& geometry)
{
    const bool rateChanged = !(geometry.rate == geometry_.rate);
    const bool channelsChanged = !sound_ || geometry.channels != geometry_.channels;
    if (rateChanged || channelsChanged)
        TryDeliver(true);
    if (rateChanged) {
        if (lastTick_ >= 0 && geometry_.rate.Valid())
            lastTick_ = FrameAtUs(FrameTimeUs(lastTick_, geometry_.rate), geometry.rate);
        anchored_ = false;
    }
    if (channelsChanged) {
        sound_ = std::make_unique<SampleQueue>(geometry.channels);
        soundHead_ = 0;
    }
    // A repeat must look like the frames around it.
    lastPicture_.reset();
    geometry_ = geometry;
}

void FrameAssembler::SetAudioExpected(bool on)
{
    audioExpected_ = on;
}

void FrameAssembler::Discontinuity()
{
    TryDeliver(true);
    if (sound_)
        sound_->Clear();
    anchored_ = false;
}

int FrameAssembler::Admit(int64_t sourceUs)
{
    const FrameRate rate = geometry_.rate;
    if (!rate.Valid())
        return 0;
    const uint64_t noSignal = timeline_.NoSignalPictures();
    if (noSignal != noSignalSeen_) {
        noSignalSeen_ = noSignal;
        anchored_ = false;
    }
    int64_t tick = 0;
    if (anchored_) {
        tick = anchorTick_ +
               FrameAtUs(sourceUs - anchorSourceUs_ + FrameIntervalUs(rate) / 2, rate);
        const int64_t oneSecond = FrameAtUs(1000000, rate);
        if (tick < lastTick_ - oneSecond || tick > lastTick_ + oneSecond)
            anchored_ = false;
    }
    const bool fresh = !anchored_;
    if (fresh) {
        // A new stretch continues the input's timeline, or starts at now when
        // time has passed without pictures (a reconnect, no-signal frames).
        anchorTick_ = std::max(lastTick_ + 1, timeline_.StartTick(rate));
        anchorSourceUs_ = sourceUs;
        anchored_ = true;
        tick = anchorTick_;
    }
    if (tick <= lastTick_)
        return 0;
    firstNewTick_ = stabilize_ && !fresh && lastTick_ >= 0 ? lastTick_ + 1 : tick;
    lastTick_ = tick;
    return int(tick - firstNewTick_ + 1);
}

void FrameAssembler::PushVideo(AvFramePtr picture, int copies)
{
    if (!picture)
        return;
    const int64_t soundBase = UsToSamples(anchorSourceUs_) -
                              SamplesBeforeFrame(anchorTick_, geometry_.rate);
    for (int i = 0; i < copies; ++i) {
        int64_t tick = firstNewTick_ + i;
        const AVFrame* shown = i + 1 < copies && lastPicture_ ? lastPicture_.get() : picture.get();
        AvFramePtr ref = RefAvFrame(shown);
        if (!ref)
            break;
        pending_.push_back({std::move(ref), tick, soundBase + SamplesBeforeFrame(tick, geometry_.rate)});
    }
    lastPicture_ = std::move(picture);
    TryDeliver(false);
}

void FrameAssembler::PushAudio(const AVFrame* audio, int64_t sourceUs)
{
    if (!audio || !sound_ || audio->ch_layout.nb_channels != sound_->Channels() ||
        audio->nb_samples <= 0)
        return;
    const int64_t position = UsToSamples(sourceUs);
    int offset = 0;
    if (sound_->Size() == 0) {
        soundHead_ = position;
    } else {
        const int64_t gap = position - (soundHead_ + sound_->Size());
        if (gap > kSoundJump || gap < -kSoundJump) {
            sound_->Clear();
            soundHead_ = position;
        } else if (gap > kSoundSlack) {
            sound_->WriteSilence(int(gap));  // lost packets: keep the sound in place
        } else if (gap < -kSoundSlack) {
            offset = int(std::min<int64_t>(-gap, audio->nb_samples));  // overlap
        }
    }
    sound_->Write(audio, offset);
    if (sound_->Size() > kMaxQueuedSound) {
        int excess = sound_->Size() - kMaxQueuedSound;
        sound_->Drop(excess);
        soundHead_ += excess;
    }
    TryDeliver(false);
}

void FrameAssembler::Flush()
{
    TryDeliver(true);
}

int FrameAssembler::MaxPending() const
{
    // Muxers interleave sound and picture loosely; half a second of pictures
    // waits for their sound, then they go with silence.
    return std::max(3, int(geometry_.rate.Value() / 2));
}

AvFramePtr FrameAssembler::TakeSound(const Pending& item, bool force, bool& ready)
{
    ready = false;
    const int samples = SamplesInFrame(item.tick, geometry_.rate);
    if (!sound_)
        return nullptr;
    if (audioExpected_ && !force) {
        // Sound from before this frame is past: drop it, then see whether the
        // frame's share has come.
        if (sound_->Size() > 0 && soundHead_ < item.soundAt - kSoundSlack) {
            int64_t late = std::min<int64_t>(item.soundAt - soundHead_, sound_->Size());
            sound_->Drop(int(late));
            soundHead_ += late;
        }
        if (sound_->Size() == 0)
            return nullptr;
        int64_t lead = soundHead_ > item.soundAt + kSoundSlack ? soundHead_ - item.soundAt : 0;
        if (sound_->Size() < samples - std::min<int64_t>(lead, samples))
            return nullptr;
    }
    AvFramePtr audio = AllocAudioFrame(geometry_.channels, samples);
    if (!audio)
        return nullptr;
    FillSilence(audio.get());
    if (audioExpected_) {
        if (sound_->Size() > 0 && soundHead_ < item.soundAt - kSoundSlack) {
            int64_t late = std::min<int64_t>(item.soundAt - soundHead_, sound_->Size());
            sound_->Drop(int(late));
            soundHead_ += late;
        }
        int64_t lead = soundHead_ > item.soundAt + kSoundSlack ? soundHead_ - item.soundAt : 0;
        int prefix = int(std::min<int64_t>(lead, samples));
        if (sound_->Size() > 0 && prefix < samples) {
            int got = sound_->ReadInto(audio.get(), prefix, std::min(samples - prefix, sound_->Size()));
            soundHead_ += got;
        }
    }
    audio->pts = SamplesBeforeFrame(item.tick, geometry_.rate);
    ready = true;
    return audio;
}

bool FrameAssembler::TakeFrontTick()
{
    // While pictures waited (for their sound, or in the decoder when the feed
    // was declared lost), the reader may have shown no-signal frames on the
    // ticks they wanted. The timeline moves them past those, so it never runs
    // backwards; their sound keeps its place in the source.
    const int64_t wanted = pending_.front().tick;
    const std::optional<int64_t> tick = outlet_->TakeTick(wanted, geometry_.rate);
    if (!tick)
        return false;  // the selection is over
    const int64_t shift = *tick - wanted;
    if (shift <= 0)
        return true;
    for (auto& item : pending_)
        item.tick += shift;
    anchorTick_ += shift;
    lastTick_ += shift;
    firstNewTick_ += shift;
    return true;
}

void FrameAssembler::TryDeliver(bool force)
{
    while (!pending_.empty()) {
        if (!TakeFrontTick())
            return;
        const bool forceThis = force || int(pending_.size()) > MaxPending();
        bool ready = false;
        AvFramePtr audio = TakeSound(pending_.front(), forceThis, ready);
        if (!ready)
            return;
        Pending item = std::move(pending_.front());
        pending_.pop_front();
        int64_t ptsUs = FrameTimeUs(item.tick, geometry_.rate);
        item.picture->pts = ptsUs;
        outlet_->Deliver(std::move(item.picture), std::move(audio), ptsUs, geometry_.rate);
    }
}
