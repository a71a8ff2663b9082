// airlume-ctl: finds the publishers of this user in the runtime folder and
// sends them their control codes.
#pragma once

#include <string>
#include <vector>

#include "control/PublisherRecord.h"
#include "diagnostics/HealthMetrics.h"

// Exit codes, as a Unix tool gives them.
constexpr int kExitDone = 0;
constexpr int kExitNoPublisher = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStillRunning = 3;
constexpr int kExitUnreachable = 4;   // a publisher named but its control socket took no message

// The running publishers of this user, and with `gone` those whose process is
// no longer there (pid and start time checked) but whose record stays: killed
// or crashed, they could not take it away. False (and a message on standard
// error) when the runtime folder exists but may not be trusted.
bool RunningPublishers(std::vector<TPublisherRecord>& publishers, std::vector<TPublisherRecord>* gone = nullptr);

// The caption with the stream's key and query masked, control characters shown as "?".
std::string DisplayCaption(const std::string& caption);

// The health file beside a publisher's status file; false when it is missing,
// unreadable, or another process's (a publisher of that instance before or
// after this one; one still starting).
bool ReadPublisherHealth(const TPublisherRecord& publisher, THealthSample& sample);

// What list and metrics give for a publisher whose process is gone: its last
// health with the state "gone" (unless it ended in order and said "ended"),
// or what its record tells when it left no health of its own.
THealthSample GoneHealth(const TPublisherRecord& publisher);

// `list`: one line per publisher, or a JSON array with --json.
int ListCommand(bool json);

// `metrics`: the health of every running publisher in the Prometheus text
// format, on standard output or, with a folder, replaced whole as airlume.prom there.
int MetricsCommand(const std::string& textfileFolder);
// The text `metrics` gives; false (and a message on standard error) when the
// runtime folder may not be trusted.
bool HealthMetricsText(std::string& text);

// What a probe asks of a publisher: that it runs and keeps writing its health
// file (alive), or also that its pictures reach the output (ready).
enum class TProbeKind { Alive, Ready };
// The answer for the running publishers of an instance: true when one of them
// passes, with a one-line reason either way.
bool ProbeInstance(int instance, TProbeKind kind, std::string& reason);
// `health [--ready] <instance>`: the probe's answer as the exit status (0 passes,
// 1 fails) with its reason on standard output, for an orchestrator's exec probe.
int HealthCommand(const std::string& instance, TProbeKind kind);

// `serve`: /metrics and the probes over HTTP until SIGTERM or SIGINT; with
// exitWhenIdle also until publishers have run and none is left.
int ServeCommand(const std::string& listen, bool exitWhenIdle);

// `stop` and `new-file`: the control code to every publisher the target names
// (an instance number, a process id, or the stream exactly as given at start).
// A publisher whose queue is full (a flood of messages) is given about a second
// to make room; one that still takes nothing is unreachable, not absent.
int SendCommand(const std::string& target, int code, bool waitForExit);
