// A writer that sends to several destinations (diagnostics/DestinationText.h) gives
// each one's figures by name, beside its own statistics:
//
//   "stat::destinations"                    how many; 0 for a writer of one destination
//   "stat::destination::<n>::name"          as written, keys masked (n counts from 1)
//   "stat::destination::<n>::state"         open, reconnecting, failed or closed
//   "stat::destination::<n>::frames_out"    pictures it has taken
//   "stat::destination::<n>::drops"         pictures it did not get (down, or fallen behind)
//   "stat::destination::<n>::reconnects"    times it came back after it was lost
//   "stat::destination::<n>::error"         its last failure; empty when none
//
// Setting "writer.new_file" cuts its recordings where they stand, at the next
// keyframe, and leaves its streams connected; reading it afterwards gives why
// a recording made no new file (empty when every one did).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/HealthFile.h"
#include "media/MediaSdk.h"

struct TDestinationFigures {
    std::string name;
    std::string state = kDestinationClosed;
    int64_t framesOut = 0;
    int64_t drops = 0;
    int64_t reconnects = 0;
    std::string error;
};

// "stat::destination::<n>::<field>"
std::string DestinationAttributeName(size_t n, const std::string& field);
// The value of one of the names above from the figures of each destination;
// false for a name that is none of them.
bool DestinationAttribute(const std::vector<TDestinationFigures>& figures, const std::string& name,
                          std::string& value);

// What the health file shows of each destination of the writer: nothing for a
// writer of one destination.
std::vector<TDestinationHealth> WriterDestinations(const IMFWriterPtr& writer);

// A new file asked of a writer of several destinations: its recordings are
// cut where they stand and its streams stay connected. False when the writer
// does not do that (one destination, or closed): the caller closes and opens
// it as for any writer. When true, `now` is the writer's destination as it
// stands after the cut (the new files named) and `refusal` why a recording
// made no new file (empty when every one did).
bool CutRecordingsInPlace(const IMFWriterPtr& writer, std::string& now, std::string& refusal);
