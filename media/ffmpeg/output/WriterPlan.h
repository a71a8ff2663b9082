// Everything a writer decides at OpenOutput, before any frame arrives: the
// container, the encoders, and which of FFmpeg's parts takes each extra option.
// Building the plan opens the encoders once on trial, so a configuration that
// FFmpeg would refuse fails here, with a message, rather than on the first frame.
#pragma once

#include <string>
#include <vector>

#include "media/ffmpeg/output/EncoderSelect.h"
#include "media/ffmpeg/output/Muxer.h"
#include "media/ffmpeg/output/MuxerDestination.h"
#include "media/ffmpeg/output/WriterConfig.h"

struct TOutputPlan {
    TOutputTarget target;
    TWriterConfig config;
    TEncoderChoice video;
    TEncoderChoice audio;                     // codec null: no audio stream
    std::vector<TWriterOption> videoOptions;
    std::vector<TWriterOption> audioOptions;
    TMuxerOptions muxerOptions;
};

// Fails with a message naming the destination, codec or option at fault.
bool BuildOutputPlan(const std::string& destination, const std::string& configText, TOutputPlan& plan,
                     std::string& error);

// The encoder settings of a plan for pictures of the given size and rate.
struct TVideoEncoderSettings;
struct TAudioEncoderSettings;
TVideoEncoderSettings VideoSettingsFor(const TOutputPlan& plan, int frameWidth, int frameHeight,
                                       AVRational frameRate);
TAudioEncoderSettings AudioSettingsFor(const TOutputPlan& plan);
