// airlume-ctl: finds the publishers of this user in the runtime folder and
// sends them their control codes.
#pragma once

#include <string>
#include <vector>

#include "control/PublisherRecord.h"

// Exit codes, as a Unix tool gives them.
constexpr int kExitDone = 0;
constexpr int kExitNoPublisher = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStillRunning = 3;

// The running publishers of this user; false (and a message on standard error)
// when the runtime folder exists but may not be trusted.
bool RunningPublishers(std::vector<TPublisherRecord>& publishers);

// The caption with the stream's key and query masked, control characters shown as "?".
std::string DisplayCaption(const std::string& caption);

// `list`: one line per publisher, or a JSON array with --json.
int ListCommand(bool json);

// `stop` and `new-file`: the control code to every publisher the target names
// (an instance number, a process id, or the stream exactly as given at start).
int SendCommand(const std::string& target, int code, bool waitForExit);
