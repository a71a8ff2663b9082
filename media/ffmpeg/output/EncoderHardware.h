// Hardware H.264 encoders: which one works on this machine (tried once per
// process, since a failed driver load is slow and its answer does not change),
// and the VAAPI frame pool an encoder needs before it opens.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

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
