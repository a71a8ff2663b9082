// Everything a writer decides at OpenOutput, before any frame arrives: the
// container, the encoders, and which of FFmpeg's parts takes each extra option.
// Building the plan opens the encoders once on trial, so a configuration that
// FFmpeg would refuse fails here, with a message, rather than on the first frame.
// Streams go by URL scheme (rtmp:// and rtmps:// FLV, srt:// and udp:// MPEG-TS),
// files by extension.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/ffmpeg/output/EncoderChoice.h"
#include "media/ffmpeg/output/WriterConfig.h"

enum class EOutputKind { File, Network };

struct TOutputTarget {
    std::string url;                          // what FFmpeg opens
    EOutputKind kind = EOutputKind::File;
    std::string protocol;                     // "file", "rtmp", "srt", ...
    const AVOutputFormat* format = nullptr;
    bool fragmented = false;                  // MP4/MOV written as fragments
};

// Chooses the container for the destination; formatName (format='...') overrides
// the choice. Fails with a message for an empty destination, an unknown format or
// protocol, or a file whose extension names no container.
bool ResolveOutputTarget(const std::string& destination, const std::string& formatName, TOutputTarget& target,
                         std::string& error);

// The destination as it may appear in a log: stream keys and tokens masked.
std::string LoggableDestination(const std::string& destination);

struct TMuxerOptions {
    std::vector<TWriterOption> container;  // for the muxer
    std::vector<TWriterOption> protocol;   // for the destination's protocol
};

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
// The same from a parsed configuration, with options of this destination alone
// (for its container or protocol; one an encoder takes is refused, since the
// encoders of a writer of several destinations serve them all).
bool BuildOutputPlan(const std::string& destination, const TWriterConfig& config,
                     const std::vector<TWriterOption>& ownOptions, TOutputPlan& plan, std::string& error);

// The encoder settings of a plan for pictures of the given size and rate.
struct TVideoEncoderSettings;
struct TAudioEncoderSettings;
TVideoEncoderSettings VideoSettingsFor(const TOutputPlan& plan, int frameWidth, int frameHeight,
                                       AVRational frameRate);
TAudioEncoderSettings AudioSettingsFor(const TOutputPlan& plan);
