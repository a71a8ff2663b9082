/*
 * Turns a configured codec name into an FFmpeg encoder in two steps: the lowercased name picks a
 * branch, then the encoder is looked up and its media type checked. Hardware aliases go through
 * FindHardwareH264 and fall back to libx264. The caller's choice is written only on success; on
 * failure error holds the reason.
 */
#include "media/ffmpeg/output/EncoderSelect.h"

#include <cctype>
#include <mutex>
#include <set>

#include "media/MediaSdk.h"
#include "media/TextCase.h"
#include "media/ffmpeg/common/LogOnce.h"
#include "media/ffmpeg/output/EncoderHardware.h"

namespace {

const AVCodec* EncoderOfType(const std::string& name, AVMediaType type)
{
    // A known name of the wrong type gives null: 'aac' asked for as video is unknown.
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    return codec && codec->type == type ? codec : nullptr;
}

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
    // Branches compare the lowercase key, while messages quote the name as configured: 'H264'
    // matches h264.
    std::string key = AsciiLower(name);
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
            c.codec = X264OrFail(name, error);
            if (c.codec)
                MediaLogOnce("Writer: video codec '" + name + "': no hardware H.264 encoder works here, using libx264");
        }
    } else if (key == "libopenh264" && !EncoderOfType(key, AVMEDIA_TYPE_VIDEO)) {
        // Reached only when libopenh264 is missing; where it is built, the last branch finds it by
        // name.
        c.codec = X264OrFail(name, error);
        if (c.codec)
            MediaLogOnce("Writer: video codec 'libopenh264' is not built into this FFmpeg, using libx264");
    } else {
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
    // Success with a null codec is how 'none' is told from an unknown name, which returns false.
    if (key == "none") {
        choice = c;
        return true;
    }
    if (key.empty())
        key = "aac";
    else if (key == "mp3")
        key = "libmp3lame";
    c.codec = EncoderOfType(key, AVMEDIA_TYPE_AUDIO);
    if (!c.codec) {
        error = "unknown audio codec '" + name + "'";
        return false;
    }
    choice = c;
    return true;
}
