#include "media/ffmpeg/common/FFFrame.h"

#include <cmath>

#include "media/ffmpeg/convert/Convert.h"
#include "media/ffmpeg/common/FormatGeometry.h"

FFFrame::~FFFrame()
{
    av_frame_free(&video_);
    av_frame_free(&audio_);
}

std::shared_ptr<FFFrame> FFFrame::Adopt(AVFrame* video, AVFrame* audio, int64_t ptsUs,
                                        double rate, uint32_t flags)
{
    auto frame = std::make_shared<FFFrame>();
    frame->video_ = video;
    frame->audio_ = audio;
    frame->ptsUs_ = ptsUs;
    frame->rate_ = rate;
    frame->flags_ = flags;
    return frame;
}

std::shared_ptr<FFFrame> FFFrame::Share() const
{
    AVFrame* video = nullptr;
    AVFrame* audio = nullptr;
    if (video_ && !(video = av_frame_clone(video_)))
        return nullptr;
    if (audio_ && !(audio = av_frame_clone(audio_))) {
        av_frame_free(&video);
        return nullptr;
    }
    return Adopt(video, audio, ptsUs_, rate_, flags_);
}

namespace {

// A frame on its own has no neighbours, so its deinterlaced form comes from
// the picture itself (yadif flushed after one picture).
int DeinterlaceAlone(const AVFrame* in, AVFrame** out, std::string& error)
{
    Deinterlacer deinterlacer;
    std::vector<AVFrame*> ready;
    int ret = deinterlacer.Push(in, false, ready, error);
    if (ret >= 0)
        ret = deinterlacer.Flush(ready, error);
    *out = nullptr;
    for (AVFrame*& picture : ready) {
        if (!*out)
            *out = picture;
        else
            av_frame_free(&picture);
    }
    if (ret >= 0 && !*out) {
        error = "deinterlacer gave no picture";
        ret = AVERROR(EINVAL);
    }
    return ret;
}

int ConvertPicture(const AVFrame* in, const FrameGeometry& g, AVFrame** out, std::string& error)
{
    AVFrame* source = nullptr;
    bool deinterlace = g.deinterlace || (in->interlaced_frame && !g.interlaced);
    if (deinterlace) {
        int ret = DeinterlaceAlone(in, &source, error);
        if (ret < 0)
            return ret;
    }
    VideoScaler scaler;
    int ret = scaler.Scale(source ? source : in, g.width, g.height, out, error);
    av_frame_free(&source);
    if (ret < 0)
        return ret;
    int num = 1, den = 1;
    SampleAspect(g, num, den);
    (*out)->sample_aspect_ratio = AVRational{num, den};
    (*out)->interlaced_frame = g.interlaced && !deinterlace && in->interlaced_frame;
    return 0;
}

int ConvertSound(const AVFrame* in, int channels, AVFrame** out, std::string& error)
{
    if (in->ch_layout.nb_channels == channels && in->format == kEngineAudioFormat &&
        in->sample_rate == kEngineSampleRate) {
        *out = av_frame_clone(in);
        return *out ? 0 : AVERROR(ENOMEM);
    }
    AudioResampler resampler;
    AVFrame* converted = nullptr;
    int ret = resampler.Convert(in, channels, &converted, error);
    if (ret < 0)
        return ret;
    // A same-rate conversion only remixes, so every sample is out already; a
    // rate change may leave a few behind, which a lone frame cannot wait for.
    if (!converted)
        converted = AllocAudioFrame(channels, 0);
    *out = converted;
    return converted ? 0 : AVERROR(ENOMEM);
}

} // namespace

MResult FFFrame::ConvertFrame(const M_AV_PROPS& props, IMFFramePtr& out, const std::string&)
{
    out.reset();
    SourceGeometry source;
    if (video_) {
        source.width = video_->width;
        source.height = video_->height;
    }
    source.rate = RateFromDouble(rate_);
    FrameGeometry g = ResolveGeometry(props, source);
    if (!g.problem.empty())
        MediaLog("ConvertFrame: " + g.problem);

    AVFrame* video = nullptr;
    AVFrame* audio = nullptr;
    std::string error;
    if (video_ && ConvertPicture(video_, g, &video, error) < 0) {
        MediaLog("ConvertFrame: picture: " + error);
        return M_FAIL;
    }
    if (audio_ && ConvertSound(audio_, g.channels, &audio, error) < 0) {
        MediaLog("ConvertFrame: sound: " + error);
        av_frame_free(&video);
        return M_FAIL;
    }
    // One frame cannot change how many frames come a second, and its sound
    // stays the length it was: the rate it claims stays its own.
    out = Adopt(video, audio, ptsUs_, rate_, flags_);
    return M_OK;
}

MResult FFFrame::GetFrameInfo(M_FRAME_INFO& info)
{
    info = M_FRAME_INFO{};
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
