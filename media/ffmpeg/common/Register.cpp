// The FFmpeg engine's classes under the media class identifiers.
#include "media/Engine.h"

extern "C" {
#include <libavutil/log.h>
}

#include "media/MediaSdk.h"
#include "media/ffmpeg/common/FFmpegLog.h"
#include "media/ffmpeg/common/FrameFactory.h"
#include "media/ffmpeg/input/LiveInput.h"
#include "media/ffmpeg/preview/Preview.h"
#include "media/ffmpeg/output/Writer.h"

void RegisterFFmpegEngine()
{
    // Encoders and muxers report progress on standard error at the default
    // level; the program reports through its own log, so only errors remain,
    // masked and rate-limited.
    av_log_set_level(AV_LOG_ERROR);
    InstallFFmpegLog();
    RegisterMediaClass(CLSID_MFWriter, [] { return std::make_shared<FFWriter>(); });
    RegisterMediaClass(CLSID_MFPreview, [] { return std::make_shared<FFPreview>(); });
    RegisterMediaClass(CLSID_MFLive, [] { return std::make_shared<FFLiveInput>(); });
    RegisterMediaClass(CLSID_MFFactory, [] { return std::make_shared<FFFrameFactory>(); });
}
