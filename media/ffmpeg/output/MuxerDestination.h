// Where a writer sends its output and in which container: streams by URL scheme
// (rtmp:// and rtmps:// FLV, srt:// and udp:// MPEG-TS), files by extension.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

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
