// One video encoder of a writer's output: takes pictures of any size and pixel
// format, converts them to what the encoder wants, and hands out packets.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/ffmpeg/convert/PictureScaler.h"
#include "media/ffmpeg/output/EncoderCommon.h"

struct TVideoEncoderSettings {
    const AVCodec* codec = nullptr;
    bool vaapi = false;           // pictures go up to the GPU before encoding
    int width = 0;                // even numbers; pictures of another size are scaled
    int height = 0;
    AVRational frameRate{25, 1};  // constant; pts count frames
    int64_t bitrate = 0;          // 0: the encoder's own rate control
    int gop = 0;                  // 0: two seconds
    std::string preset;           // empty: veryfast for libx264
    bool globalHeader = false;    // the container wants codec headers out of band
    std::vector<TWriterOption> options;
};

class FFVideoEncoder {
public:
    FFVideoEncoder() = default;
    FFVideoEncoder(const FFVideoEncoder&) = delete;
    FFVideoEncoder& operator=(const FFVideoEncoder&) = delete;

    int Open(const TVideoEncoderSettings& settings, std::string& error);
    // Encodes the picture as frame number `index` of the output; `keyframe`
    // asks for a picture that decodes on its own (a destination joins there).
    int Encode(const AVFrame* picture, int64_t index, const TPacketSink& sink, std::string& error,
               bool keyframe = false);
    // Sends what the encoder still holds.
    int Flush(const TPacketSink& sink, std::string& error);
    const AVCodecContext* Context() const { return context_.get(); }

private:
    int Configure(const TVideoEncoderSettings& settings, std::string& error);
    int Convert(const AVFrame* picture, AVFrame* out, std::string& error);
    int Upload(AvFramePtr& frame, std::string& error);

    AvCodecContextPtr context_;
    AVPixelFormat softwareFormat_ = AV_PIX_FMT_NONE;  // what is scaled to (uploaded from for VAAPI)
    PictureScaler scaler_;
};

// True for the libx264 family, which gets the platform defaults (veryfast, VBV).
bool IsX264(const AVCodec* codec);
