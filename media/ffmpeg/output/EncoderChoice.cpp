/*
 * Turns configured codec names into FFmpeg encoders that this build has. Aliases for hardware
 * H.264 go through a list of candidates, each opened once as a trial and remembered for the life
 * of the process, and fall back to libx264 when none works. The file also gives a VAAPI encoder
 * the device and frame pool it needs before it is opened.
 */
#include "media/ffmpeg/output/EncoderChoice.h"

#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "media/MediaSdk.h"
#include "media/TextCase.h"
#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/common/LogOnce.h"
#include "media/ffmpeg/output/EncoderVideo.h"

namespace {

// The order is the preference, since the first one that works is taken. The alias only decides
// whether QSV or NVENC leads.
std::vector<const char*> CandidatesFor(const std::string& alias)
{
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
    // The reason is dropped: a failure here only means that the next candidate is tried. The trial
    // encoder is closed on return.
    std::string ignored;
    return encoder.Open(probe, ignored) >= 0;
}

bool WorksCached(const char* name)
{
    static std::mutex mutex;
    static std::map<std::string, bool> works;
    // The lock is held during the trial itself, so threads asking at the same time wait for one
    // result and do not open the device twice. A failure is remembered as well: a driver that
    // appears later is not noticed until the process restarts.
    std::lock_guard lock(mutex);
    auto it = works.find(name);
    if (it != works.end())
        return it->second;
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    bool ok = codec && EncoderWorks(codec, std::string(name) == "h264_vaapi");
    works[name] = ok;
    return ok;
}

} // namespace

// An empty result has a null codec. The vaapi flag goes with the encoder because that one takes
// its pictures as VAAPI surfaces.
THardwareEncoder FindHardwareH264(const std::string& alias)
{
    for (const char* name : CandidatesFor(alias)) {
        if (WorksCached(name))
            return {avcodec_find_encoder_by_name(name), std::string(name) == "h264_vaapi"};
    }
    return {};
}

// The context must have its width and height already, and must not be open yet.
int AttachVaapiFrames(AVCodecContext* context, std::string& error)
{
    AVBufferRef* made = nullptr;
    int ret = av_hwdevice_ctx_create(&made, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
    AvBufferPtr device(made);
    if (ret < 0) {
        error = "no VAAPI device: " + AvErrorText(ret);
        return ret;
    }
    // The frames context holds its own reference to the device, so the local one may go at the end
    // of the function.
    AvBufferPtr frames(av_hwframe_ctx_alloc(device.get()));
    if (!frames) {
        error = "out of memory for VAAPI frames";
        return AVERROR(ENOMEM);
    }
    // These fields describe the pool and must be filled between the allocation and
    // av_hwframe_ctx_init. Surfaces are VAAPI's, with NV12 as the layout of the pictures loaded
    // into them.
    auto* pool = reinterpret_cast<AVHWFramesContext*>(frames->data);
    pool->format = AV_PIX_FMT_VAAPI;
    pool->sw_format = AV_PIX_FMT_NV12;
    pool->width = context->width;
    pool->height = context->height;
    pool->initial_pool_size = 20;
    ret = av_hwframe_ctx_init(frames.get());
    if (ret < 0) {
        error = "VAAPI frame pool failed: " + AvErrorText(ret);
        return ret;
    }
    // The encoder context gets a reference of its own, which is released with it; the local one
    // ends here.
    context->hw_frames_ctx = av_buffer_ref(frames.get());
    return context->hw_frames_ctx ? 0 : AVERROR(ENOMEM);
}

namespace {

const AVCodec* EncoderOfType(const std::string& name, AVMediaType type)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    // A name can belong to an encoder of the other kind, so "aac" asked for as video counts as not
    // found.
    return codec && codec->type == type ? codec : nullptr;
}

// The name asked for serves only the message, so that the user sees the word from the
// configuration.
const AVCodec* X264OrFail(const std::string& asked, std::string& error)
{
    const AVCodec* codec = EncoderOfType("libx264", AVMEDIA_TYPE_VIDEO);
    if (!codec)
        error = "video codec '" + asked + "' needs libx264, which this FFmpeg lacks";
    return codec;
}

} // namespace

bool SelectVideoEncoder(const std::string& name, TEncoderChoice& choice, std::string& error)
{
    std::string key = AsciiLower(name);
    // Built apart from the caller's choice, which stays untouched on failure.
    TEncoderChoice c;
    if (key.empty() || key == "libx264" || key == "h264" || key == "x264" || key == "avc") {
        c.codec = X264OrFail(key.empty() ? "libx264" : name, error);
    } else if (key == "n264" || key == "q264hw" || key == "l264") {
        THardwareEncoder hw = FindHardwareH264(key);
        if (hw.codec) {
            c.codec = hw.codec;
            c.vaapi = hw.vaapi;
            MediaLogOnce("Writer: video codec '" + name + "' uses " + hw.codec->name);
        } else {
            // No working hardware is not an error by itself; the selection fails only when libx264
            // is missing too.
            c.codec = X264OrFail(name, error);
            if (c.codec)
                MediaLogOnce("Writer: video codec '" + name + "': no hardware H.264 encoder works here, using libx264");
        }
    } else if (key == "libopenh264" && !EncoderOfType(key, AVMEDIA_TYPE_VIDEO)) {
        c.codec = X264OrFail(name, error);
        if (c.codec)
            MediaLogOnce("Writer: video codec 'libopenh264' is not built into this FFmpeg, using libx264");
    } else {
        // A libopenh264 that is built in also arrives here, as the branch above takes it only when
        // absent.
        c.codec = EncoderOfType(key, AVMEDIA_TYPE_VIDEO);
        if (!c.codec)
            error = "unknown video codec '" + name + "'";
    }
    if (!c.codec)
        return false;
    choice = c;
    return true;
}

bool SelectAudioEncoder(const std::string& name, TEncoderChoice& choice, std::string& error)
{
    std::string key = AsciiLower(name);
    TEncoderChoice c;
    // Success with a null codec stands for no sound, so callers have to test the codec and not
    // just the result.
    if (key == "none") {
        choice = c;
        return true;
    }
    if (key.empty())
        key = "aac";
    else if (key == "mp3")
        key = "libmp3lame";
    // Sound has no fallback: a name that FFmpeg does not know as an audio encoder is refused.
    c.codec = EncoderOfType(key, AVMEDIA_TYPE_AUDIO);
    if (!c.codec) {
        error = "unknown audio codec '" + name + "'";
        return false;
    }
    choice = c;
    return true;
}
