// Registers the FFmpeg engine's classes under the media class identifiers.
#pragma once

void RegisterFFmpegEngine();
