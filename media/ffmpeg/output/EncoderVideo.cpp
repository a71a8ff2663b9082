/*
 * Takes a picture through scaling, an optional upload to the GPU, and encoding, and passes the
 * packets to a sink. Open must succeed first: it allocates the context, lets Configure fill it in,
 * and then opens the codec, after which Encode can be called per picture and Flush once at the
 * end. Configure also settles softwareFormat_, which Convert later scales to. With VAAPI the
 * context's hw_frames_ctx decides whether Encode uploads.
 */
#include "media/ffmpeg/output/EncoderVideo.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "media/ffmpeg/output/EncoderChoice.h"

namespace {

// yuv420p when the encoder takes it (what streaming platforms expect), else the
// first software format it lists.
AVPixelFormat ChooseSoftwareFormat(const AVCodec* codec, bool vaapi)
{
    if (vaapi)
        return AV_PIX_FMT_NV12;
    if (!codec->pix_fmts)
        return AV_PIX_FMT_YUV420P;
    AVPixelFormat first = AV_PIX_FMT_NONE;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_YUV420P)
            return *f;
        // Formats that live in GPU memory are passed over, since the scaler writes to system
        // memory. A list of only such formats leaves NONE, which Configure refuses.
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*f);
        if (first == AV_PIX_FMT_NONE && desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL))
            first = *f;
    }
    return first;
}

bool HasPrivateOption(AVCodecContext* context, const char* name)
{
    // Encoders without private options have no priv_data to search.
    return context->priv_data && av_opt_find(context->priv_data, name, nullptr, 0, 0);
}

// FFmpeg checks some values only when the encoder opens and then names none:
// the message lists what was asked for.
std::string DescribeSettings(const TVideoEncoderSettings& s)
{
    std::string text;
    if (!s.preset.empty())
        text += " preset='" + s.preset + "'";
    for (const auto& o : s.options)
        text += " " + LoggableOption(o);
    return text.empty() ? text : " with" + text;
}

} // namespace

bool IsX264(const AVCodec* codec)
{
    return codec && (std::strcmp(codec->name, "libx264") == 0 || std::strcmp(codec->name, "libx264rgb") == 0);
}

int FFVideoEncoder::Configure(const TVideoEncoderSettings& s, std::string& error)
{
    AVCodecContext* c = context_.get();
    c->width = s.width;
    c->height = s.height;
    // One tick is one frame, 1/25 s at 25 fps, so a frame's index serves as its pts.
    c->time_base = av_inv_q(s.frameRate);
    c->framerate = s.frameRate;
    c->sample_aspect_ratio = AVRational{1, 1};
    // Two seconds of frames, rounded: 30000/1001 gives 59.94, so 60. The floor of 1 covers rates
    // below one frame in four seconds.
    c->gop_size = s.gop > 0 ? s.gop : std::max(1, static_cast<int>(std::lround(2 * av_q2d(s.frameRate))));
    softwareFormat_ = ChooseSoftwareFormat(s.codec, s.vaapi);
    if (softwareFormat_ == AV_PIX_FMT_NONE) {
        error = std::string(s.codec->name) + " lists no picture format this writer can give it";
        return AVERROR(EINVAL);
    }
    // With VAAPI the encoder sees GPU frames, while softwareFormat_ stays NV12 for the upload.
    c->pix_fmt = s.vaapi ? AV_PIX_FMT_VAAPI : softwareFormat_;
    if (s.globalHeader)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    if (s.bitrate > 0) {
        c->bit_rate = s.bitrate;
        if (IsX264(s.codec)) {
            // Live ingest servers expect a bounded rate, not an average.
            c->rc_max_rate = s.bitrate;
            // Two seconds at the full rate: 4000000 bit/s gives a buffer of 8000000 bits. The cap
            // keeps large rates within int.
            c->rc_buffer_size = static_cast<int>(std::min<int64_t>(2 * s.bitrate, INT32_MAX));
        }
    } else if (!IsX264(s.codec) && s.codec->id != AV_CODEC_ID_H264) {
        // Encoders without a quality mode of their own default to a tiny rate.
        double pixelsPerSecond = double(s.width) * s.height * av_q2d(s.frameRate);
        // 1280x720 at 25 fps gives 3456000 bit/s; 320x240 would give 288000 and is raised to
        // 400000.
        c->bit_rate = std::max<int64_t>(400000, static_cast<int64_t>(pixelsPerSecond * 0.15));
    }

    std::string preset = s.preset.empty() && IsX264(s.codec) ? "veryfast" : s.preset;
    if (!preset.empty()) {
        // Asking for a preset from an encoder without that option is an error, not ignored.
        if (!HasPrivateOption(c, "preset")) {
            error = std::string(s.codec->name) + " has no presets (video::preset='" + preset + "')";
            return AVERROR(EINVAL);
        }
        int ret = av_opt_set(c->priv_data, "preset", preset.c_str(), 0);
        if (ret < 0) {
            error = std::string(s.codec->name) + " refused preset '" + preset + "': " + AvErrorText(ret);
            return ret;
        }
    }
    if (s.vaapi) {
        // The pool takes its size from the context, so width and height must be set by now, and
        // the pool must exist before avcodec_open2.
        int ret = AttachVaapiFrames(c, error);
        if (ret < 0)
            return ret;
    }
    // Last, so that a caller's option overrides the values set above, such as the preset or bit
    // rate.
    return ApplyCodecOptions(c, s.options, error);
}

int FFVideoEncoder::Open(const TVideoEncoderSettings& s, std::string& error)
{
    if (!s.codec || s.width <= 0 || s.height <= 0 || s.frameRate.num <= 0 || s.frameRate.den <= 0) {
        error = "video encoder settings are incomplete";
        return AVERROR(EINVAL);
    }
    context_ = AllocEncoderContext(s.codec, error);
    int ret = context_ ? Configure(s, error) : AVERROR(ENOMEM);
    if (ret < 0)
        return ret;
    ret = avcodec_open2(context_.get(), s.codec, nullptr);
    if (ret < 0) {
        error = std::string(s.codec->name) + " did not open at " + std::to_string(s.width) + "x" +
                std::to_string(s.height) + DescribeSettings(s) + ": " + AvErrorText(ret);
        return ret;
    }
    return 0;
}

int FFVideoEncoder::Convert(const AVFrame* picture, AVFrame* out, std::string& error)
{
    // A fitting picture is shared by reference, not copied; the new frame's own fields can still
    // be set without touching the caller's.
    if (picture->width == context_->width && picture->height == context_->height &&
        picture->format == softwareFormat_)
        return av_frame_ref(out, picture);
    // A picture of the scaler's pool: the encoder may still hold earlier ones.
    const PictureTarget target{context_->width, context_->height, softwareFormat_, SWS_BICUBIC};
    ScaleFault fault;
    AvFramePtr scaled;
    const int ret = scaler_.Scale(picture, target, scaled, fault);
    if (ret >= 0) {
        av_frame_move_ref(out, scaled.get());
        return ret;
    }
    switch (fault.step) {
    case ScaleStep::kBuffer:
        error = "no memory for a scaled picture: " + AvErrorText(ret);
        break;
    case ScaleStep::kScale:
        error = "scaling a picture failed: " + AvErrorText(ret);
        break;
    default:
        error = "cannot scale " + std::to_string(picture->width) + "x" + std::to_string(picture->height) +
                " pictures for the video encoder";
    }
    return ret;
}

int FFVideoEncoder::Upload(AvFramePtr& frame, std::string& error)
{
    AvFramePtr gpu = MakeAvFrame();
    if (!gpu)
        return AVERROR(ENOMEM);
    int ret = av_hwframe_get_buffer(context_->hw_frames_ctx, gpu.get(), 0);
    if (ret >= 0)
        ret = av_hwframe_transfer_data(gpu.get(), frame.get(), 0);
    if (ret < 0) {
        error = "uploading a picture to the GPU failed: " + AvErrorText(ret);
        return ret;
    }
    frame = std::move(gpu);
    return 0;
}

int FFVideoEncoder::Encode(const AVFrame* picture, int64_t index, const TPacketSink& sink, std::string& error,
                           bool keyframe)
{
    AvFramePtr frame = MakeAvFrame();
    if (!frame) {
        error = "out of memory for a picture";
        return AVERROR(ENOMEM);
    }
    int ret = Convert(picture, frame.get(), error);
    if (ret >= 0 && context_->hw_frames_ctx)
        ret = Upload(frame, error);
    if (ret < 0)
        return ret;
    // Set only now, because Upload puts a new frame in place of the converted one.
    frame->pts = index;
    // NONE leaves the choice to the encoder and clears a type carried over from the source
    // picture.
    frame->pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    ret = avcodec_send_frame(context_.get(), frame.get());
    if (ret < 0) {
        error = std::string(context_->codec->name) + " refused a picture: " + AvErrorText(ret);
        return ret;
    }
    // Emptying the encoder after each frame keeps room for the next, so sending does not answer
    // EAGAIN.
    return DrainEncoder(context_.get(), sink, error);
}

int FFVideoEncoder::Flush(const TPacketSink& sink, std::string& error)
{
    // A null frame starts draining. AVERROR_EOF means that was already done and is not an error.
    int ret = avcodec_send_frame(context_.get(), nullptr);
    if (ret < 0 && ret != AVERROR_EOF) {
        error = std::string(context_->codec->name) + " cannot flush: " + AvErrorText(ret);
        return ret;
    }
    return DrainEncoder(context_.get(), sink, error);
}
