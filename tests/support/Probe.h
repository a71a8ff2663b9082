// What a media file or stream really holds, asked of the ffprobe and ffmpeg
// programs (run as child processes, no shell, always with a time-out).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

struct TProbeStream {
    std::string codecType;      // "video", "audio", ...
    std::string codecName;      // "h264", "aac", "mpeg4", ...
    int width = 0;
    int height = 0;
    std::string avgFrameRate;   // as ffprobe writes it, e.g. "25/1": frames over duration
    double frameRate = 0;       // the same as a number; 0 when unknown
    double nominalRate = 0;     // r_frame_rate as a number: the stream's base rate
    int sampleRate = 0;
    int channels = 0;
    double duration = -1;       // seconds; -1 when ffprobe gives none
};

struct TProbeResult {
    bool ok = false;            // ffprobe ran and its output was read
    std::string error;          // why not, with ffprobe's own message
    std::string formatName;     // e.g. "mov,mp4,m4a,3gp,3g2,mj2", "flv", "avi"
    double duration = -1;       // container duration in seconds; -1 when unknown
    std::vector<TProbeStream> streams;

    // The first stream of that type, or nullptr.
    const TProbeStream* Find(const std::string& codecType) const;
};

// Runs ffprobe -show_streams -show_format -of json on a file or URL.
TProbeResult ProbeMedia(const std::string& pathOrUrl,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The pictures (video packets) ffprobe counts in a file; -1 when it cannot say.
int CountVideoPackets(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Decodes the whole file with ffmpeg, output discarded. Strict (-xerror) fails
// on the first damaged packet; otherwise only a file ffmpeg cannot play fails.
TProcessResult DecodeMedia(const std::string& path, bool strict = true,
                           std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The presentation times of the first video stream's packets, in order of
// time (packets come in decoding order; B-frames put them out of order).
std::vector<double> VideoPacketTimes(const std::string& path,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(60));
// The same for another stream ("a:0": the first audio stream).
std::vector<double> PacketTimes(const std::string& path, const std::string& stream,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Whether the first video packet, in the order stored, decodes on its own.
bool FirstPictureIsKeyframe(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Whether such times run on without a hole: a step above one and a half
// frames of the rate is a gap, a step of nothing a repeat.
struct TTimeline {
    size_t pictures = 0;
    size_t gaps = 0;
    size_t repeats = 0;
    double first = 0;
    double last = 0;
    bool Continuous() const { return pictures > 0 && gaps == 0 && repeats == 0; }
};
TTimeline CheckTimeline(const std::vector<double>& times, double rate);

// Copies the first `seconds` of a live stream (rtmp://, srt://, ...) into an FLV
// file at outPath without re-encoding; check the result with ProbeMedia(outPath).
TProcessResult PullStream(const std::string& url, double seconds, const std::string& outPath,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));
