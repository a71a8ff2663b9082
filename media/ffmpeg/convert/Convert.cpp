/*
 * Brings pictures and sound into the engine's working formats and cuts sound into the lengths that
 * frames need. VideoScaler and AudioResampler wrap the shared scaler and resampler and turn the
 * step that failed into an error text. Deinterlacer keeps a filter graph between calls: Push
 * builds it when needed, feeds it and drains it, and Flush ends the stream and discards the graph.
 * SampleQueue buffers planar float samples, so the chunk sizes written need not match those read.
 * Nothing here locks, so an object used from several threads needs its caller's lock.
 */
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

// Bounds the plane pointer arrays on the stack in SampleQueue, whose constructor clamps its
// channel count to this.
constexpr int kMaxChannels = 64;

} // namespace


AvFramePtr AllocVideoFrame(int width, int height)
{
    // Format and size must be set before av_frame_get_buffer(), which works out the planes from
    // them. The pixels are not initialised; FillBlack does that.
    AvFramePtr frame = MakeAvFrame();
    if (!frame)
        return nullptr;
    frame->format = kEngineVideoFormat;
    frame->width = width;
    frame->height = height;
    frame->sample_aspect_ratio = AVRational{1, 1};
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    return frame;
}

AvFramePtr AllocAudioFrame(int channels, int samples)
{
    return AllocSoundFrame({channels, kEngineAudioFormat, kEngineSampleRate}, samples);
}

void FillBlack(AVFrame* video)
{
    if (!video || video->format != kEngineVideoFormat)
        return;
    // Chroma planes have half the size, rounded up so an odd last column or row is covered: a
    // width of 5 has 3 chroma samples. Black in limited range is luma 16 with both chroma planes
    // at 128.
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
    // Silence depends on the sample format (unsigned 8-bit centres on 128, not 0), so the frame's
    // own format is passed on.
    av_samples_set_silence(audio->extended_data, 0, audio->nb_samples,
                           audio->ch_layout.nb_channels, AVSampleFormat(audio->format));
}

// ---------------------------------------------------------------- VideoScaler

int VideoScaler::Scale(const AVFrame* in, int width, int height, AvFramePtr& out,
                       std::string& error)
{
    out.reset();
    if (!PictureUsable(in)) {
        error = "not a usable picture";
        return AVERROR(EINVAL);
    }
    if (width <= 0 || height <= 0 || width > kLargestPictureSide || height > kLargestPictureSide) {
        error = "target size " + std::to_string(width) + "x" + std::to_string(height) +
                " out of range";
        return AVERROR(EINVAL);
    }
    // This path returns a reference to the source's buffers, so a caller that wants to draw on the
    // result must make it writable first.
    if (in->format == kEngineVideoFormat && in->width == width && in->height == height) {
        out = RefAvFrame(in);
        if (!out) {
            error = "av_frame_clone: out of memory";
            return AVERROR(ENOMEM);
        }
        return 0;
    }
    AvFramePtr scaled;
    ScaleFault fault;
    // The source's properties are copied before the colour range is set below, because the copy
    // brings the source's range with it.
    int ret = scaler_.Scale(in, {width, height, kEngineVideoFormat, SWS_BILINEAR}, scaled, fault);
    if (ret >= 0)
        ret = av_frame_copy_props(scaled.get(), in);
    if (ret < 0) {
        if (fault.step == ScaleStep::kContext)
            error = std::string("sws_getCachedContext: cannot convert from ") +
                    av_get_pix_fmt_name(AVPixelFormat(in->format));
        else if (fault.step == ScaleStep::kBuffer)
            error = "av_frame_get_buffer: out of memory";
        else
            error = "sws_scale: " + AvErrorText(ret);
        return ret;
    }
    // The picture is now what the engine's formats say, whatever the source claimed.
    scaled->color_range = AVCOL_RANGE_MPEG;
    scaled->sample_aspect_ratio = in->sample_aspect_ratio;
    out = std::move(scaled);
    return 0;
}

// -------------------------------------------------------------- Deinterlacer

void Deinterlacer::Reset()
{
    // Freeing the graph frees its filters too, so the two pointers into it are cleared along with
    // it.
    graph_.reset();
    source_ = nullptr;
    sink_ = nullptr;
    format_ = -1;
}

// A failure can leave a half-built graph behind; Push resets it, so the next picture starts a new
// build.
int Deinterlacer::Build(const AVFrame* in, bool onlyInterlaced, std::string& error)
{
    Reset();
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) {
        error = "avfilter_graph_alloc: out of memory";
        return AVERROR(ENOMEM);
    }
    // An unset aspect ratio has a numerator of 0 and is taken as square pixels.
    AVRational aspect = in->sample_aspect_ratio.num > 0 ? in->sample_aspect_ratio
                                                        : AVRational{1, 1};
    // The time base makes the graph read the pictures' timestamps as microseconds.
    std::string sourceArgs = "video_size=" + std::to_string(in->width) + "x" +
                             std::to_string(in->height) + ":pix_fmt=" +
                             std::to_string(in->format) + ":time_base=1/1000000:pixel_aspect=" +
                             std::to_string(aspect.num) + "/" + std::to_string(aspect.den);
    // send_frame gives one picture per picture in, not one per field, so the picture rate stays
    // the same.
    std::string yadifArgs = std::string("mode=send_frame:parity=auto:deint=") +
                            (onlyInterlaced ? "interlaced" : "all");
    AVFilterContext* yadif = nullptr;
    int ret = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in",
                                           sourceArgs.c_str(), nullptr, graph_.get());
    if (ret < 0) {
        error = "buffer source: " + AvErrorText(ret);
        return ret;
    }
    ret = avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "yadif",
                                       yadifArgs.c_str(), nullptr, graph_.get());
    if (ret < 0) {
        error = "yadif: " + AvErrorText(ret);
        return ret;
    }
    ret = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out",
                                       nullptr, nullptr, graph_.get());
    if (ret < 0) {
        error = "buffer sink: " + AvErrorText(ret);
        return ret;
    }
    if ((ret = avfilter_link(source_, 0, yadif, 0)) < 0 ||
        (ret = avfilter_link(yadif, 0, sink_, 0)) < 0) {
        error = "avfilter_link: " + AvErrorText(ret);
        return ret;
    }
    if ((ret = avfilter_graph_config(graph_.get(), nullptr)) < 0) {
        error = "avfilter_graph_config: " + AvErrorText(ret);
        return ret;
    }
    // Recorded only once the whole graph is configured; Push compares each picture with these to
    // decide whether the graph still fits.
    width_ = in->width;
    height_ = in->height;
    format_ = in->format;
    onlyInterlaced_ = onlyInterlaced;
    return 0;
}

int Deinterlacer::Drain(std::vector<AvFramePtr>& ready, std::string& error)
{
    // Reads until the graph wants more input (EAGAIN) or has ended (EOF), both of which are
    // success. Pictures appended before an error stay in the list.
    for (;;) {
        AvFramePtr out = MakeAvFrame();
        if (!out) {
            error = "av_frame_alloc: out of memory";
            return AVERROR(ENOMEM);
        }
        int ret = av_buffersink_get_frame(sink_, out.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 0;
        if (ret < 0) {
            error = "av_buffersink_get_frame: " + AvErrorText(ret);
            return ret;
        }
        // Cleared so that a later step does not take the picture for interlaced and process it
        // again.
        out->interlaced_frame = 0;
        ready.push_back(std::move(out));
    }
}

int Deinterlacer::Push(const AVFrame* in, bool onlyInterlaced, std::vector<AvFramePtr>& ready,
                       std::string& error)
{
    if (!PictureUsable(in)) {
        error = "not a usable picture";
        return AVERROR(EINVAL);
    }
    // A graph serves one size, format and mode. When one of them changes, say from 1920x1080 to
    // 1280x720, the old graph goes together with the picture it held back; call Flush first to
    // keep that picture.
    if (!graph_ || in->width != width_ || in->height != height_ || in->format != format_ ||
        onlyInterlaced != onlyInterlaced_) {
        int ret = Build(in, onlyInterlaced, error);
        if (ret < 0) {
            Reset();
            return ret;
        }
    }
    // The graph takes its own reference, so the input frame remains the caller's.
    int ret = av_buffersrc_write_frame(source_, in);
    if (ret < 0) {
        error = "av_buffersrc_write_frame: " + AvErrorText(ret);
        return ret;
    }
    return Drain(ready, error);
}

int Deinterlacer::Flush(std::vector<AvFramePtr>& ready, std::string& error)
{
    if (!graph_)
        return 0;
    // A null frame marks the end of the stream, which makes yadif release the picture it was
    // holding for want of a successor.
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

int AudioResampler::Convert(const AVFrame* in, int channels, AvFramePtr& out, std::string& error)
{
    out.reset();
    ResampleFault fault;
    // Success can still leave the output null while the resampler holds samples back, so callers
    // must test the frame as well as the result.
    int ret = resampler_.Convert(in, {channels, kEngineAudioFormat, kEngineSampleRate}, out, fault);
    if (ret >= 0)
        return 0;
    switch (fault.step) {
    case ResampleStep::kSource:
        error = "not usable sound";
        break;
    case ResampleStep::kTarget:
        error = "channel count " + std::to_string(channels) + " out of range";
        break;
    case ResampleStep::kLayout:
        error = "av_channel_layout_copy: out of memory";
        break;
    case ResampleStep::kSetup:
        error = "swr_init: " + AvErrorText(ret);
        break;
    case ResampleStep::kBuffer:
        error = "av_frame_get_buffer: out of memory";
        break;
    default:
        error = "swr_convert: " + AvErrorText(ret);
        break;
    }
    return ret;
}

// --------------------------------------------------------------- SampleQueue

SampleQueue::SampleQueue(int channels)
    : channels_(std::clamp(channels, 1, kMaxChannels)),
      fifo_(av_audio_fifo_alloc(kEngineAudioFormat, channels_, kEngineSampleRate / 10))
{
}

int SampleQueue::Size() const
{
    // A queue whose allocation failed reads as empty, while writes to it return ENOMEM.
    return fifo_ ? av_audio_fifo_size(fifo_.get()) : 0;
}

int SampleQueue::Write(const AVFrame* audio, int offset)
{
    if (!fifo_)
        return AVERROR(ENOMEM);
    // An offset equal to the frame's length is allowed and writes nothing. The channel count must
    // match exactly, since one plane pointer is taken per channel.
    if (!audio || audio->format != kEngineAudioFormat ||
        audio->ch_layout.nb_channels != channels_ || offset < 0 || offset > audio->nb_samples)
        return AVERROR(EINVAL);
    int samples = audio->nb_samples - offset;
    if (samples == 0)
        return 0;
    // Planar samples have one pointer per channel, each advanced by the offset in samples: offset
    // 1000 in a frame of 1024 queues the last 24. The fifo grows when the samples do not fit.
    void* planes[kMaxChannels];
    for (int c = 0; c < channels_; ++c)
        planes[c] = reinterpret_cast<float*>(audio->extended_data[c]) + offset;
    int ret = av_audio_fifo_write(fifo_.get(), planes, samples);
    return ret < 0 ? ret : 0;
}

int SampleQueue::WriteSilence(int samples)
{
    if (!fifo_)
        return AVERROR(ENOMEM);
    // One block of zeros serves every channel, as the fifo only reads from it. A request for 2500
    // samples goes in as 1024, 1024 and 452; if a write fails, the chunks before it stay queued.
    static const float zeros[1024] = {};
    void* planes[kMaxChannels];
    for (int c = 0; c < channels_; ++c)
        planes[c] = const_cast<float*>(zeros);
    while (samples > 0) {
        int chunk = std::min(samples, 1024);
        int ret = av_audio_fifo_write(fifo_.get(), planes, chunk);
        if (ret < 0)
            return ret;
        samples -= chunk;
    }
    return 0;
}

int SampleQueue::ReadInto(AVFrame* audio, int offset, int samples)
{
    // The whole requested range must lie inside the frame, even if the queue holds less: at offset
    // 1000 of 1024, 24 samples pass and 25 read nothing.
    if (!fifo_ || !audio || audio->format != kEngineAudioFormat ||
        audio->ch_layout.nb_channels != channels_ || offset < 0 || samples <= 0 ||
        offset + samples > audio->nb_samples)
        return 0;
    void* planes[kMaxChannels];
    for (int c = 0; c < channels_; ++c)
        planes[c] = reinterpret_cast<float*>(audio->extended_data[c]) + offset;
    int ret = av_audio_fifo_read(fifo_.get(), planes, samples);
    // Errors read as 0 samples. On a short read the rest of the range keeps its old contents, so
    // the caller has to fill it.
    return ret < 0 ? 0 : ret;
}

void SampleQueue::Drop(int samples)
{
    // Asking for more than is queued just empties the queue: dropping 500 of 300 removes 300.
    if (fifo_ && samples > 0)
        av_audio_fifo_drain(fifo_.get(), std::min(samples, Size()));
}

void SampleQueue::Clear()
{
    if (fifo_)
        av_audio_fifo_reset(fifo_.get());
}
