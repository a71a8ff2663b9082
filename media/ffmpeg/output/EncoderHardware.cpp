/*
 * Tries hardware H.264 encoders by opening each one through FFVideoEncoder and remembers the
 * answers, and builds the GPU frame pool that VAAPI needs. FindHardwareH264 walks a preference
 * list and stops at the first name that works. The trial itself runs AttachVaapiFrames for
 * h264_vaapi, so a missing device counts as not working.
 */
#include "media/ffmpeg/output/EncoderHardware.h"

#include <map>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "media/ffmpeg/output/EncoderVideo.h"

namespace {

std::vector<const char*> CandidatesFor(const std::string& alias)
{
    // Only q264hw has an order of its own; any other alias gets NVENC first.
    if (alias == "q264hw")
        return {"h264_qsv", "h264_vaapi", "h264_nvenc"};
    return {"h264_nvenc", "h264_vaapi", "h264_qsv"};
}

// Opens a small encoder to see whether the driver and the device are there.
bool EncoderWorks(const AVCodec* codec, bool vaapi)
{
    TVideoEncoderSettings probe;
    probe.codec = codec;
    probe.vaapi = vaapi;
    probe.width = 640;
    probe.height = 360;
    probe.frameRate = AVRational{25, 1};
    probe.bitrate = 1000000;
    FFVideoEncoder encoder;
    std::string ignored;
    return encoder.Open(probe, ignored) >= 0;
}

bool WorksCached(const char* name)
{
    static std::mutex mutex;
    static std::map<std::string, bool> works;
    // Held during the trial too, so a second caller waits for the answer instead of opening the
    // same driver again.
    std::lock_guard lock(mutex);
    auto it = works.find(name);
    if (it != works.end())
        return it->second;
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    // An encoder this FFmpeg lacks is remembered as not working, without a trial.
    bool ok = codec && EncoderWorks(codec, std::string(name) == "h264_vaapi");
    works[name] = ok;
    return ok;
}

} // namespace

THardwareEncoder FindHardwareH264(const std::string& alias)
{
    for (const char* name : CandidatesFor(alias)) {
        if (WorksCached(name))
            return {avcodec_find_encoder_by_name(name), std::string(name) == "h264_vaapi"};
    }
    return {};
}

int AttachVaapiFrames(AVCodecContext* context, std::string& error)
{
    AVBufferRef* device = nullptr;
    int ret = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
    if (ret < 0) {
        error = "no VAAPI device: " + AvErrorText(ret);
        return ret;
    }
    AVBufferRef* frames = av_hwframe_ctx_alloc(device);
    if (!frames) {
        av_buffer_unref(&device);
        error = "out of memory for VAAPI frames";
        return AVERROR(ENOMEM);
    }
    // The pool's fields must be filled in before av_hwframe_ctx_init, which allocates from them.
    auto* pool = reinterpret_cast<AVHWFramesContext*>(frames->data);
    pool->format = AV_PIX_FMT_VAAPI;
    pool->sw_format = AV_PIX_FMT_NV12;
    pool->width = context->width;
    pool->height = context->height;
    pool->initial_pool_size = 20;
    ret = av_hwframe_ctx_init(frames);
    if (ret < 0) {
        error = "VAAPI frame pool failed: " + AvErrorText(ret);
    } else {
        // The context takes a reference of its own, so both local ones are released below on
        // success and failure alike.
        context->hw_frames_ctx = av_buffer_ref(frames);
        if (!context->hw_frames_ctx)
            ret = AVERROR(ENOMEM);
    }
    av_buffer_unref(&frames);
    av_buffer_unref(&device);
    return ret;
}
