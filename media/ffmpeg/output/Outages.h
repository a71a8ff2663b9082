// When each stream destination of this process was lost. A soft restart makes
// a new session and a full restart a new writer, while the server may stay
// gone through both: the time it was lost is kept here, by destination, so
// "is back after" gives the whole outage however many restarts it lasted.
#pragma once

#include <chrono>
#include <optional>
#include <string>

using TOutageClock = std::chrono::steady_clock;

// Notes that the destination was lost at `now`, unless it is lost already;
// gives the time it was lost.
TOutageClock::time_point NoteDestinationLost(const std::string& destination, TOutageClock::time_point now);

// The destination is back: how long it was lost, and the outage is forgotten.
// Empty when it was not lost.
std::optional<TOutageClock::duration> NoteDestinationBack(const std::string& destination,
                                                          TOutageClock::time_point now);
