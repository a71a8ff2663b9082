// Opening a sink's FFmpeg input and the decoders of its streams, with an
// interrupt callback so a dead network feed never holds a capture thread.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <functional>
#include <memory>
#include <string>

#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/input/Sinks.h"

class FifoReader;
class TTlsOpener;

// Everything one open input holds; closes it all when it goes.
struct OpenInput {
    // A FIFO sink is read through this. First, so that it goes last: the
    // format context reads through it until it is closed.
    std::unique_ptr<FifoReader> fifo;
    // Asks the tls layer of every connection the input opens (playlist
    // segments too) to check the server; lives as long as the format context.
    std::unique_ptr<TTlsOpener> tls;
    AvInputContextPtr format;
    AvCodecContextPtr video;
    AvCodecContextPtr audio;
    int videoStream = -1;
    int audioStream = -1;

    OpenInput();
    ~OpenInput();
    OpenInput(const OpenInput&) = delete;
    OpenInput& operator=(const OpenInput&) = delete;
};

// Asked by FFmpeg while it blocks; true ends the blocking call.
using InterruptTest = std::function<bool()>;

// Opens the entry (format, URL, options, probing) and the decoders of its best
// video and audio streams; `wantVideo` false opens sound only. Returns 0 or a
// negative AVERROR with `error` naming the step.
int OpenSinkInput(const SinkEntry& entry, bool wantVideo, InterruptTest* interrupt,
                  OpenInput& input, std::string& error);

// Whether this opened entry is read in real time and looped.
bool PlaysAsFile(const SinkEntry& entry, const OpenInput& input);

// A frame's time in microseconds, from its best-effort timestamp.
int64_t StreamTimeUs(const AVFrame* frame, const AVStream* stream, bool& known);

// Sends one packet (null: the end) and hands every frame out to `take`.
int DecodePacket(AVCodecContext* codec, const AVPacket* packet, AVFrame* frame,
                 const std::function<void(AVFrame*)>& take, std::string& error);

// Starts a looped file again from its beginning; false when it cannot seek.
bool RewindInput(OpenInput& input);
