// A destination text may name several destinations, FFmpeg's tee style:
//
//   [f=flv]rtmp://a/live/KEY|[f=mpegts]srt://b:9000|/srv/backup
//
// A "|" separates two destinations where the text after it begins one:
// options in brackets, an absolute path, or a URL (scheme://). Anywhere else
// it belongs to the destination around it, so a stream key that holds one
// stays whole. The log's masking splits a text at the same places.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Whether a destination begins at `at`: "[", "/", or scheme:// .
bool BeginsDestination(const std::string& text, size_t at);

struct TDestinationText {
    std::string text;     // as written, options included
    std::string options;  // what the brackets hold (without them); empty when none
    bool bracketed = false;  // the text began with "[" (a "]" closes it, unless escaped "\]")
    bool closed = true;      // ... and the bracket was closed
    std::string target;   // what follows the options: a URL or a path
};

// The destinations of a text, in order; one (the whole text) when it names one.
std::vector<TDestinationText> SplitDestinations(const std::string& text);

// Whether the text names several destinations, or one with options in
// brackets: each is then written on its own (see the writer).
bool NamesSeveralDestinations(const std::string& text);

// Why a destination that names one destination cannot be what the instance
// is; empty when it can. A streaming instance sends to a URL (scheme://, not
// file://): text without a scheme would otherwise become a file named after
// it, in whatever folder the process runs in. A recording instance records
// into a folder: a URL there is no folder. A text that names several
// destinations (or one in brackets) is the writer's to judge, as a recording
// beside streams is its own.
std::string DestinationKindProblem(const std::string& text, bool recording);

// FFmpeg's tee muxer splits at every "|" that no backslash escapes and no
// quote holds: its outputs, as it sees them.
std::vector<std::string> SplitTeeOutputs(const std::string& text);
