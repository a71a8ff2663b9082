// The health file a supervisor reads: airlume<N>.status.json beside the
// seven-line status file, one flat JSON object rewritten whole every second.
// Its keys are the names below; a reader ignores keys it does not know, so
// new figures can be added without breaking one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the broadcast is doing, as one word.
constexpr const char* kHealthStarting = "starting";          // no frame has reached the output yet
constexpr const char* kHealthRunning = "running";
constexpr const char* kHealthNoSignal = "no-signal";         // the input has no signal; its stand-in goes out
constexpr const char* kHealthNewFile = "new-file";           // a new file (a new connection) is being started
constexpr const char* kHealthRestarting = "restarting";      // a soft or full writer restart is under way
constexpr const char* kHealthReconnecting = "reconnecting";  // the server is lost; tried again every second
constexpr const char* kHealthFailing = "failing";            // the output refuses: last_error says why
constexpr const char* kHealthEnding = "ending";
constexpr const char* kHealthError = "error";                // the broadcast ends on an error
constexpr const char* kHealthEnded = "ended";                // the process has ended; exit_code says how
// Not written by a publisher: what airlume-ctl reports for one whose process
// is gone (pid and start time checked) without having written "ended".
constexpr const char* kHealthGone = "gone";

// Every state, in the order metrics give them.
constexpr const char* kHealthStates[] = {kHealthStarting,  kHealthRunning, kHealthNoSignal, kHealthNewFile,
                                         kHealthRestarting, kHealthReconnecting, kHealthFailing, kHealthEnding,
                                         kHealthError,      kHealthEnded,  kHealthGone};

// One destination of a publisher that sends to several ("a|b|/folder"): each
// is reported on its own, since one may be down while the others deliver.
constexpr const char* kDestinationOpen = "open";
constexpr const char* kDestinationReconnecting = "reconnecting";  // a stream lost, tried again every second
constexpr const char* kDestinationFailed = "failed";    // refused, or a recording that cannot be written
constexpr const char* kDestinationClosed = "closed";
constexpr const char* kDestinationStates[] = {kDestinationOpen, kDestinationReconnecting, kDestinationFailed,
                                              kDestinationClosed};

struct TDestinationHealth {
    std::string destination;         // masked: no stream key or password
    std::string state = kDestinationClosed;
    int64_t framesSent = 0;          // pictures it has taken (the current writer's; a new writer starts at 0)
    int64_t drops = 0;               // pictures it did not get: while it was down, or when it fell behind
    int64_t reconnects = 0;          // times it came back after it was lost
    std::string lastError;           // empty: none
};

struct THealth {
    std::string state = kHealthRunning;
    int64_t pid = 0;
    int64_t instance = 0;
    std::string destination;         // masked: no stream key or password
    double timeOnAir = 0;            // seconds
    int64_t framesIn = 0;            // the current writer's counts (a new writer starts again at 0)
    int64_t breaks = 0;
    int64_t overflows = 0;
    int64_t buffered = 0;
    int64_t softRestarts = 0;
    int64_t fullRestarts = 0;
    int64_t reconnects = 0;
    std::string lastError;           // empty: none yet
    int64_t lastErrorTime = 0;       // Unix seconds; 0 with no error
    int64_t encoderLevel = 0;        // 1 good, 2 fair, 3 poor, 0 not yet measured
    double cpuSeconds = 0;           // user and system time of the whole process
    int64_t residentBytes = 0;
    int64_t written = 0;             // Unix seconds of this dump
    int64_t exitCode = -1;           // with "ended": the process's exit code; -1 before
    // One entry per destination when there are several; none for one
    // destination, whose figures are the ones above ("destinations" is then
    // left out of the file).
    std::vector<TDestinationHealth> destinations;
};

std::string HealthFileName(int instance);

// A text as a JSON string: quotes, backslashes and control characters escaped.
std::string JsonQuoted(const std::string& text);

// One JSON object, keys in a fixed order, ending in a line feed. Texts are
// escaped so that any byte sequence gives valid JSON.
std::string FormatHealthJson(const THealth& health);

// Reads what FormatHealthJson writes (and any flat JSON object of strings,
// numbers, booleans and nulls, with "destinations" an array of such objects).
// Missing keys keep their defaults. False, with the reason, when the text is
// no such object.
bool ParseHealthJson(const std::string& text, THealth& health, std::string& error);
