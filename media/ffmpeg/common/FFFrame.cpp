/*
 * Wraps a picture and its sound in one frame object and derives further frames from it, either
 * sharing its buffers or converted to the geometry a format record asks for. Adopt fills each new
 * frame: Share hands it fresh references, ConvertFrame the converted parts, and neither changes
 * the frame it is called on. Time, rate and flags carry over as they are, and a frame may lack its
 * picture, its sound or both.
 */
#include "media/ffmpeg/common/FFFrame.h"

#include <cmath>

#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/convert/PictureConverters.h"
#include "media/ffmpeg/common/FormatGeometry.h"

std::shared_ptr<FFFrame> FFFrame::Adopt(AvFramePtr video, AvFramePtr audio, int64_t ptsUs,
                                        double rate, uint32_t flags)
{
    auto frame = std::make_shared<FFFrame>();
    frame->video_ = std::move(video);
    frame->audio_ = std::move(audio);
    frame->ptsUs_ = ptsUs;
    frame->rate_ = rate;
    frame->flags_ = flags;
    return frame;
}

std::shared_ptr<FFFrame> FFFrame::Share() const
{
    AvFramePtr video = RefAvFrame(video_.get());
    AvFramePtr audio = RefAvFrame(audio_.get());
    // Null is right only for a part this frame never had; otherwise the clone failed, and half a
    // frame must not pass for a copy.
    if ((video_ && !video) || (audio_ && !audio))
        return nullptr;
    return Adopt(std::move(video), std::move(audio), ptsUs_, rate_, flags_);
}

namespace {

int ConvertSound(const AVFrame* in, int channels, AvFramePtr& out, std::string& error)
{
    // Sound already in the engine's format with the wanted channel count is shared, not resampled.
    if (in->ch_layout.nb_channels == channels && in->format == kEngineAudioFormat &&
        in->sample_rate == kEngineSampleRate) {
        out = RefAvFrame(in);
        return out ? 0 : AVERROR(ENOMEM);
    }
    AudioResampler resampler;
    int ret = resampler.Convert(in, channels, out, error);
    if (ret < 0)
        return ret;
    // A same-rate conversion only remixes, so every sample is out already; a
    // rate change may leave a few behind, which a lone frame cannot wait for.
    if (!out)
        out = AllocAudioFrame(channels, 0);
    return out ? 0 : AVERROR(ENOMEM);
}

} // namespace

MResult FFFrame::ConvertFrame(const M_AV_PROPS& props, IMFFramePtr& out, const std::string&)
{
    // Cleared first, so that a failure leaves the caller null and not an older frame.
    out.reset();
    SourceGeometry source;
    if (video_) {
        source.width = video_->width;
        source.height = video_->height;
    }
    source.rate = RateFromDouble(rate_);
    // A problem in the record is only logged: g already holds usable fall-backs, so the conversion
    // goes on.
    FrameGeometry g = ResolveGeometry(props, source);
    if (!g.problem.empty())
        MediaLog("ConvertFrame: " + g.problem);

    AvFramePtr video;
    AvFramePtr audio;
    std::string error;
    if (video_ && PictureConverters::Shared().Convert(video_.get(), ptsUs_, rate_, g, video, error) < 0) {
        MediaLog("ConvertFrame: picture: " + error);
        return M_FAIL;
    }
    if (audio_ && ConvertSound(audio_.get(), g.channels, audio, error) < 0) {
        MediaLog("ConvertFrame: sound: " + error);
        return M_FAIL;
    }
    // One frame cannot change how many frames come a second, and its sound
    // stays the length it was: the rate it claims stays its own.
    out = Adopt(std::move(video), std::move(audio), ptsUs_, rate_, flags_);
    return M_OK;
}

MResult FFFrame::GetFrameInfo(M_FRAME_INFO& info)
{
    info = M_FRAME_INFO{};
    // Microseconds become units of 100 ns. At 25 frames a second the end lies 1e7 / 25 = 400000
    // units after the start; without a usable rate the two are equal.
    info.rtStartTime = ptsUs_ * 10;
    info.rtEndTime = info.rtStartTime;
    if (rate_ > 0 && std::isfinite(rate_))
        info.rtEndTime += int64_t(std::llround(1e7 / rate_));
    if (video_) {
        info.nWidth = video_->width;
        info.nHeight = video_->height;
    }
    if (audio_) {
        info.nAudioSamples = audio_->nb_samples;
        info.nAudioChannels = audio_->ch_layout.nb_channels;
    }
    info.eFFlags = flags_;
    return M_OK;
}
