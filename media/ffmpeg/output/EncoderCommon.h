// What the writer's encoders share: FFmpeg error text, option setting, and the
// receive loop that hands encoded packets on.
#pragma once

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/ffmpeg/common/AvError.h"
#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/output/WriterConfig.h"

// Takes one encoded packet, and with it the packet's ownership; a negative
// FFmpeg error code stops encoding.
using TPacketSink = std::function<int(AvPacketPtr packet)>;


// name='value' for a log line; the value is masked when the name suggests a
// secret (the same names the log masks).
std::string LoggableOption(const TWriterOption& option);

// Sets each option on the codec context or its encoder's private options.
// Fails naming the option that the encoder does not know or whose value it refuses.
int ApplyCodecOptions(AVCodecContext* context, const std::vector<TWriterOption>& options, std::string& error);

// A context for the encoder; null with the reason when out of memory.
AvCodecContextPtr AllocEncoderContext(const AVCodec* codec, std::string& error);

// Receives every packet the encoder has ready and passes it to the sink.
// Returns 0 when the encoder wants more input or has finished, else the error.
int DrainEncoder(AVCodecContext* context, const TPacketSink& sink, std::string& error);
