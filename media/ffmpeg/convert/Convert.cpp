#include "media/ffmpeg/convert/Convert.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace {

constexpr int kMaxPictureSide = 16384;
constexpr int kMaxChannels = 64;

bool PictureUsable(const AVFrame* in)
{
    return in && in->width > 0 && in->height > 0 && in->width <= kMaxPictureSide &&
           in->height <= kMaxPictureSide && in->format >= 0 &&
           av_pix_fmt_desc_get(AVPixelFormat(in->format)) != nullptr && in->data[0];
}

int InChannels(const AVFrame* in)
{
    return in->ch_layout.nb_channels;
}

} // namespace


AVFrame* AllocVideoFrame(int width, int height)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->format = kEngineVideoFormat;
    frame->width = width;
    frame->height = height;
    frame->sample_aspect_ratio = AVRational{1, 1};
    if (av_frame_get_buffer(frame, 0) < 0)
        av_frame_free(&frame);
    return frame;
}

AVFrame* AllocAudioFrame(int channels, int samples)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->format = kEngineAudioFormat;
    frame->sample_rate = kEngineSampleRate;
    av_channel_layout_default(&frame->ch_layout, channels);
    frame->nb_samples = std::max(samples, 1);
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    frame->nb_samples = samples;
    return frame;
}

void FillBlack(AVFrame* video)
{
    if (!video || video->format != kEngineVideoFormat)
        return;
    const int chromaWidth = (video->width + 1) / 2;
    const int chromaHeight = (video->height + 1) / 2;
    for (int y = 0; y < video->height; ++y)
        std::memset(video->data[0] + y * video->linesize[0], 16, video->width);
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < chromaHeight; ++y)
            std::memset(video->data[plane] + y * video->linesize[plane], 128, chromaWidth);
}

void FillSilence(AVFrame* audio)
{
    if (!audio || audio->nb_samples <= 0)
        return;
    av_samples_set_silence(audio->extended_data, 0, audio->nb_samples,
                           audio->ch_layout.nb_channels, AVSampleFormat(audio->format));
}

// ---------------------------------------------------------------- VideoScaler

VideoScaler::~VideoScaler()
{
    sws_freeContext(sws_);
}

int VideoScaler::Scale(const AVFrame* in, int width, int height, AVFrame** out,
                       std::string& error)
{
    *out = nullptr;
    if (!PictureUsable(in)) {
        error = "not a usable picture";
        return AVERROR(EINVAL);
    }
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        error = "target size " + std::to_string(width) + "x" + std::to_string(height) +
                " out of range";
        return AVERROR(EINVAL);
    }
    if (in->format == kEngineVideoFormat && in->width == width && in->height == height) {
        *out = av_frame_clone(in);
        if (!*out) {
            error = "av_frame_clone: out of memory";
            return AVERROR(ENOMEM);
        }
        return 0;
    }
    sws_ = sws_getCachedContext(sws_, in->width, in->height, AVPixelFormat(in->format), width,
                                height, kEngineVideoFormat, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
    if (!sws_) {
        error = std::string("sws_getCachedContext: cannot convert from ") +
                av_get_pix_fmt_name(AVPixelFormat(in->format));
        return AVERROR(EINVAL);
    }
    AVFrame* scaled = AllocVideoFrame(width, height);
    if (!scaled) {
        error = "av_frame_get_buffer: out of memory";
        return AVERROR(ENOMEM);
    }
    int ret = av_frame_copy_props(scaled, in);
    if (ret >= 0)
        ret = sws_scale(sws_, in->data, in->linesize, 0, in->height, scaled->data,
                        scaled->linesize);
    if (ret < 0) {
        error = "sws_scale: " + AvErrorText(ret);
        av_frame_free(&scaled);
        return ret;
    }
    // The picture is now what the engine's formats say, whatever the source claimed.
    scaled->color_range = AVCOL_RANGE_MPEG;
    scaled->sample_aspect_ratio = in->sample_aspect_ratio;
    *out = scaled;
    return 0;
}

// -------------------------------------------------------------- Deinterlacer

Deinterlacer::~Deinterlacer()
{
    Reset();
}

void Deinterlacer::Reset()
{
    avfilter_graph_free(&graph_);
    source_ = nullptr;
    sink_ = nullptr;
    format_ = -1;
}

int Deinterlacer::Build(const AVFrame* in, bool onlyInterlaced, std::string& error)
{
    Reset();
    graph_ = avfilter_graph_alloc();
    if (!graph_) {
        error = "avfilter_graph_alloc: out of memory";
        return AVERROR(ENOMEM);
    }
    AVRational aspect = in->sample_aspect_ratio.num > 0 ? in->sample_aspect_ratio
                                                        : AVRational{1, 1};
    std::string sourceArgs = "video_size=" + std::to_string(in->width) + "x" +
                             std::to_string(in->height) + ":pix_fmt=" +
                             std::to_string(in->format) + ":time_base=1/1000000:pixel_aspect=" +
                             std::to_string(aspect.num) + "/" + std::to_string(aspect.den);
    std::string yadifArgs = std::string("mode=send_frame:parity=auto:deint=") +
                            (onlyInterlaced ? "interlaced" : "all");
    AVFilterContext* yadif = nullptr;
    int ret = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in",
                                           sourceArgs.c_str(), nullptr, graph_);
    if (ret < 0) {
        error = "buffer source: " + AvErrorText(ret);
        return ret;
    }
    ret = avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "yadif",
                                       yadifArgs.c_str(), nullptr, graph_);
    if (ret < 0) {
        error = "yadif: " + AvErrorText(ret);
        return ret;
    }
    ret = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out",
                                       nullptr, nullptr, graph_);
    if (ret < 0) {
        error = "buffer sink: " + AvErrorText(ret);
        return ret;
    }
    if ((ret = avfilter_link(source_, 0, yadif, 0)) < 0 ||
        (ret = avfilter_link(yadif, 0, sink_, 0)) < 0) {
        error = "avfilter_link: " + AvErrorText(ret);
        return ret;
    }
    if ((ret = avfilter_graph_config(graph_, nullptr)) < 0) {
        error = "avfilter_graph_config: " + AvErrorText(ret);
        return ret;
    }
    width_ = in->width;
    height_ = in->height;
    format_ = in->format;
    onlyInterlaced_ = onlyInterlaced;
    return 0;
}

int Deinterlacer::Drain(std::vector<AVFrame*>& ready, std::string& error)
{
    for (;;) {
        AVFrame* out = av_frame_alloc();
        if (!out) {
            error = "av_frame_alloc: out of memory";
            return AVERROR(ENOMEM);
        }
        int ret = av_buffersink_get_frame(sink_, out);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            av_frame_free(&out);
            return 0;
        }
        if (ret < 0) {
            av_frame_free(&out);
            error = "av_buffersink_get_frame: " + AvErrorText(ret);
            return ret;
        }
        out->interlaced_frame = 0;
        ready.push_back(out);
    }
}

int Deinterlacer::Push(const AVFrame* in, bool onlyInterlaced, std::vector<AVFrame*>& ready,
                       std::string& error)
{
    if (!PictureUsable(in)) {
        error = "not a usable picture";
        return AVERROR(EINVAL);
    }
    if (!graph_ || in->width != width_ || in->height != height_ || in->format != format_ ||
        onlyInterlaced != onlyInterlaced_) {
        int ret = Build(in, onlyInterlaced, error);
        if (ret < 0) {
            Reset();
            return ret;
        }
    }
    int ret = av_buffersrc_write_frame(source_, in);
    if (ret < 0) {
        error = "av_buffersrc_write_frame: " + AvErrorText(ret);
        return ret;
    }
    return Drain(ready, error);
}

int Deinterlacer::Flush(std::vector<AVFrame*>& ready, std::string& error)
{
    if (!graph_)
        return 0;
    int ret = av_buffersrc_add_frame(source_, nullptr);
    if (ret < 0) {
        error = "av_buffersrc_add_frame: " + AvErrorText(ret);
        Reset();
        return ret;
    }
    ret = Drain(ready, error);
    Reset();  // a graph past its end takes no more pictures
    return ret;
}

// ------------------------------------------------------------ AudioResampler

AudioResampler::~AudioResampler()
{
    Reset();
}

void AudioResampler::Reset()
{
    swr_free(&swr_);
    av_channel_layout_uninit(&inLayout_);
    inFormat_ = -1;
    inRate_ = 0;
    outChannels_ = 0;
}

int AudioResampler::Convert(const AVFrame* in, int channels, AVFrame** out, std::string& error)
{
    *out = nullptr;
    if (!in || in->sample_rate <= 0 || in->sample_rate > 768000 || InChannels(in) <= 0 ||
        InChannels(in) > kMaxChannels || in->nb_samples < 0 || in->format < 0) {
        error = "not usable sound";
        return AVERROR(EINVAL);
    }
    if (channels <= 0 || channels > kMaxChannels) {
        error = "channel count " + std::to_string(channels) + " out of range";
        return AVERROR(EINVAL);
    }
    AVChannelLayout inLayout{};
    if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, InChannels(in));
    else if (av_channel_layout_copy(&inLayout, &in->ch_layout) < 0) {
        error = "av_channel_layout_copy: out of memory";
        return AVERROR(ENOMEM);
    }
    if (!swr_ || in->format != inFormat_ || in->sample_rate != inRate_ ||
        av_channel_layout_compare(&inLayout, &inLayout_) != 0 || channels != outChannels_) {
        Reset();
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, channels);
        int ret = swr_alloc_set_opts2(&swr_, &outLayout, kEngineAudioFormat, kEngineSampleRate,
                                      &inLayout, AVSampleFormat(in->format), in->sample_rate, 0,
                                      nullptr);
        if (ret >= 0)
            ret = swr_init(swr_);
        if (ret < 0) {
            error = "swr_init: " + AvErrorText(ret);
            av_channel_layout_uninit(&inLayout);
            Reset();
            return ret;
        }
        inFormat_ = in->format;
        inRate_ = in->sample_rate;
        av_channel_layout_copy(&inLayout_, &inLayout);
        outChannels_ = channels;
    }
    av_channel_layout_uninit(&inLayout);

    int capacity = swr_get_out_samples(swr_, in->nb_samples);
    if (capacity <= 0)
        return 0;
    AVFrame* converted = AllocAudioFrame(channels, capacity);
    if (!converted) {
        error = "av_frame_get_buffer: out of memory";
        return AVERROR(ENOMEM);
    }
    int samples = swr_convert(swr_, converted->extended_data, capacity,
                              const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
    if (samples < 0) {
        error = "swr_convert: " + AvErrorText(samples);
        av_frame_free(&converted);
        return samples;
    }
    if (samples == 0) {
        av_frame_free(&converted);
        return 0;
    }
    converted->nb_samples = samples;
    converted->pts = in->pts;
    *out = converted;
    return 0;
}

// --------------------------------------------------------------- SampleQueue

SampleQueue::SampleQueue(int channels) : channels_(std::clamp(channels, 1, kMaxChannels))
{
    fifo_ = av_audio_fifo_alloc(kEngineAudioFormat, channels_, kEngineSampleRate / 10);
}

SampleQueue::~SampleQueue()
{
    if (fifo_)
        av_audio_fifo_free(fifo_);
}

int SampleQueue::Size() const
{
    return fifo_ ? av_audio_fifo_size(fifo_) : 0;
}

int SampleQueue::Write(const AVFrame* audio, int offset)
{
    if (!fifo_)
        return AVERROR(ENOMEM);
    if (!audio || audio->format != kEngineAudioFormat ||
        audio->ch_layout.nb_channels != channels_ || offset < 0 || offset > audio->nb_samples)
        return AVERROR(EINVAL);
    int samples = audio->nb_samples - offset;
    if (samples == 0)
        return 0;
    void* planes[kMaxChannels];
    for (int c = 0; c < channels_; ++c)
        planes[c] = reinterpret_cast<float*>(audio->extended_data[c]) + offset;
    int ret = av_audio_fifo_write(fifo_, planes, samples);
    return ret < 0 ? ret : 0;
}

int SampleQueue::WriteSilence(int samples)
{
    if (!fifo_)
        return AVERROR(ENOMEM);
    static const float zeros[1024] = {};
    void* planes[kMaxChannels];
    for (int c = 0; c < channels_; ++c)
        planes[c] = const_cast<float*>(zeros);
    while (samples > 0) {
        int chunk = std::min(samples, 1024);
        int ret = av_audio_fifo_write(fifo_, planes, chunk);
        if (ret < 0)
            return ret;
        samples -= chunk;
    }
    return 0;
}

int SampleQueue::ReadInto(AVFrame* audio, int offset, int samples)
{
    if (!fifo_ || !audio || audio->format != kEngineAudioFormat ||
        audio->ch_layout.nb_channels != channels_ || offset < 0 || samples <= 0 ||
        offset + samples > audio->nb_samples)
        return 0;
    void* planes[kMaxChannels];
    for (int c = 0; c < channels_; ++c)
        planes[c] = reinterpret_cast<float*>(audio->extended_data[c]) + offset;
    int ret = av_audio_fifo_read(fifo_, planes, samples);
    return ret < 0 ? 0 : ret;
}

void SampleQueue::Drop(int samples)
{
    if (fifo_ && samples > 0)
        av_audio_fifo_drain(fifo_, std::min(samples, Size()));
}

void SampleQueue::Clear()
{
    if (fifo_)
        av_audio_fifo_reset(fifo_);
}
