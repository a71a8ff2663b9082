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

FrameAssembler::FrameAssembler(Deliver deliver, InputClock clock)
    : deliver_(std::move(deliver)), clock_(std::move(clock))
{
    gapsSeen_ = clock_.gapsFilled->load();
}

FrameAssembler::~FrameAssembler()
{
    for (auto& item : pending_)
        av_frame_free(&item.picture);
    av_frame_free(&lastPicture_);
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
    av_frame_free(&lastPicture_);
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
    uint64_t gaps = clock_.gapsFilled->load();
    if (gaps != gapsSeen_) {
        gapsSeen_ = gaps;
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
        anchorTick_ = std::max(lastTick_ + 1, FrameAtUs(clock_.NowUs(), rate));
        const int64_t filledUs = clock_.lastFilledUs->load();
        if (filledUs >= 0)
            anchorTick_ = std::max(anchorTick_, FrameAtUs(filledUs, rate) + 1);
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

void FrameAssembler::PushVideo(AVFrame* picture, int copies)
{
    if (!picture)
        return;
    const int64_t soundBase = UsToSamples(anchorSourceUs_) -
                              SamplesBeforeFrame(anchorTick_, geometry_.rate);
    for (int i = 0; i < copies; ++i) {
        int64_t tick = firstNewTick_ + i;
        AVFrame* shown = i + 1 < copies && lastPicture_ ? lastPicture_ : picture;
        AVFrame* ref = av_frame_clone(shown);
        if (!ref)
            break;
        pending_.push_back({ref, tick, soundBase + SamplesBeforeFrame(tick, geometry_.rate)});
    }
    av_frame_free(&lastPicture_);
    lastPicture_ = picture;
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

AVFrame* FrameAssembler::TakeSound(const Pending& item, bool force, bool& ready)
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
    AVFrame* audio = AllocAudioFrame(geometry_.channels, samples).release();
    if (!audio)
        return nullptr;
    FillSilence(audio);
    if (audioExpected_) {
        if (sound_->Size() > 0 && soundHead_ < item.soundAt - kSoundSlack) {
            int64_t late = std::min<int64_t>(item.soundAt - soundHead_, sound_->Size());
            sound_->Drop(int(late));
            soundHead_ += late;
        }
        int64_t lead = soundHead_ > item.soundAt + kSoundSlack ? soundHead_ - item.soundAt : 0;
        int prefix = int(std::min<int64_t>(lead, samples));
        if (sound_->Size() > 0 && prefix < samples) {
            int got = sound_->ReadInto(audio, prefix, std::min(samples - prefix, sound_->Size()));
            soundHead_ += got;
        }
    }
    audio->pts = SamplesBeforeFrame(item.tick, geometry_.rate);
    ready = true;
    return audio;
}

void FrameAssembler::SkipFilledTicks()
{
    // While pictures waited (for their sound, or in the decoder when the feed
    // was declared lost), the reader may have shown no-signal frames in their
    // place. The pictures move past those, so the input's timeline never runs
    // backwards; their sound keeps its place in the source.
    const int64_t filledUs = clock_.lastFilledUs->load();
    if (filledUs < 0)
        return;
    const int64_t firstFree = FrameAtUs(filledUs, geometry_.rate) + 1;
    const int64_t shift = firstFree - pending_.front().tick;
    if (shift <= 0)
        return;
    for (auto& item : pending_)
        item.tick += shift;
    anchorTick_ += shift;
    lastTick_ += shift;
    firstNewTick_ += shift;
}

void FrameAssembler::TryDeliver(bool force)
{
    while (!pending_.empty()) {
        SkipFilledTicks();
        const bool forceThis = force || int(pending_.size()) > MaxPending();
        bool ready = false;
        AVFrame* audio = TakeSound(pending_.front(), forceThis, ready);
        if (!ready)
            return;
        Pending item = pending_.front();
        pending_.pop_front();
        int64_t ptsUs = FrameTimeUs(item.tick, geometry_.rate);
        item.picture->pts = ptsUs;
        deliver_(item.picture, audio, ptsUs, geometry_.rate);
    }
}
