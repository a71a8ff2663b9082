// The destinations of a writer of several (diagnostics/DestinationText.h), as the
// writer runs them. Each may carry options in brackets as FFmpeg's tee muxer
// writes them, "name=value" pairs joined by ":" ("\" escapes the next
// character, single quotes hold a value whole):
//
//   [f=flv:flvflags=no_duration_filesize]rtmp://a/live/KEY
//
// f (or format) names its container; onfail is taken and needs nothing here,
// since every destination goes on alone and reconnects on its own; every
// other option is for its container or protocol. An encoder's option has no
// place there: one encode feeds every destination.
#pragma once

#include <string>
#include <vector>

#include "media/ffmpeg/output/WriterConfig.h"

struct TDestinationSettings {
    std::string shown;                   // as written, keys masked: for the log, health file and metrics
    std::string key;                     // as written: its outages are kept under this
    bool stream = false;                 // a URL (scheme://); otherwise a folder of recordings
    std::string target;                  // the URL, or the folder
    std::string format;                  // f=...; empty: chosen by the writer
    std::vector<TWriterOption> options;  // for its container or protocol
    bool abortAsked = false;             // onfail=abort: taken, but it goes on alone like the others
    std::string error;                   // why it cannot be used as written; empty when it can
};

std::vector<TDestinationSettings> ParseDestinations(const std::string& text);
