// From the codec names a configuration uses to the encoders present here.
//   video: libx264 (also h264, x264), mpeg4, libopenh264 where built (else
//          libx264), n264 / q264hw / l264 a hardware H.264 encoder that works
//          (else libx264), or any video encoder FFmpeg knows by name;
//   audio: aac, mp3, none (no audio stream), or any audio encoder by name.
// A substitution is logged once per process. Which hardware H.264 encoder works
// on this machine is tried once per process, since a failed driver load is slow
// and its answer does not change.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct TEncoderChoice {
    const AVCodec* codec = nullptr;  // null for audio 'none'
    bool vaapi = false;
};

// An empty name gives the default (libx264, aac). Unknown names fail with a message.
bool SelectVideoEncoder(const std::string& name, TEncoderChoice& choice, std::string& error);
bool SelectAudioEncoder(const std::string& name, TEncoderChoice& choice, std::string& error);

struct THardwareEncoder {
    const AVCodec* codec = nullptr;  // null: none works here
    bool vaapi = false;
};

// The first hardware H.264 encoder that opens here, in the order the codec
// name prefers (n264: NVENC first; q264hw: Quick Sync first; l264: NVENC, VAAPI,
// Quick Sync).
THardwareEncoder FindHardwareH264(const std::string& alias);

// Creates a VAAPI device and an NV12 frame pool of the context's size on it.
int AttachVaapiFrames(AVCodecContext* context, std::string& error);
