// airlume-ctl health, and the probes of airlume-ctl serve: whether a
// publisher is alive (its process runs and keeps writing its health file) and
// ready (its pictures reach the file or server), for an orchestrator.
#include <cstdio>

#include "diagnostics/Utilitario.h"
#include "tools/Ctl.h"

namespace {

// A publisher rewrites its health file every second; one that has not for
// this long is stuck, whatever its process says.
constexpr double kHealthFreshSeconds = 10;

// The states in which the broadcast is on air: pictures (or the stand-in of a
// lost signal) reach the output, or a new file is starting without losing any.
bool OnAir(const std::string& state)
{
    return state == kHealthRunning || state == kHealthNoSignal || state == kHealthNewFile;
}

bool Passes(const THealthSample& sample, TProbeKind kind, std::string& reason)
{
    const THealth& h = sample.health;
    const std::string who = "instance " + std::to_string(h.instance) + " (process " + std::to_string(h.pid) + ")";
    if (sample.ageSeconds > kHealthFreshSeconds) {
        reason = who + " has not written its health file for " + std::to_string(long(sample.ageSeconds)) + " s";
        return false;
    }
    if (h.state == kHealthEnded) {
        reason = who + " has ended";
        return false;
    }
    if (kind == TProbeKind::Ready && !OnAir(h.state)) {
        reason = who + " is " + h.state + (h.lastError.empty() ? "" : ": " + h.lastError);
        return false;
    }
    reason = who + " is " + h.state;
    return true;
}

} // namespace

bool ProbeInstance(int instance, TProbeKind kind, std::string& reason)
{
    std::vector<TPublisherRecord> publishers;
    if (!RunningPublishers(publishers)) {
        reason = "the runtime folder may not be used";
        return false;
    }
    reason = "no publisher of instance " + std::to_string(instance) + " runs";
    for (const TPublisherRecord& publisher : publishers) {
        if (publisher.instance != instance)
            continue;
        THealthSample sample;
        if (!ReadPublisherHealth(publisher, sample)) {
            reason = "instance " + std::to_string(instance) + " (process " + std::to_string(publisher.process.pid) +
                     ") has no health file yet";
            continue;
        }
        if (Passes(sample, kind, reason))
            return true;
    }
    return false;
}

int HealthCommand(const std::string& instance, TProbeKind kind)
{
    int number = 0;
    if (!TryStrToInt(instance, number)) {
        std::fprintf(stderr, "airlume-ctl: health takes an instance number, not %s\n", instance.c_str());
        return kExitUsage;
    }
    std::string reason;
    const bool passes = ProbeInstance(number, kind, reason);
    std::printf("%s\n", DisplayCaption(reason).c_str());
    return passes ? kExitDone : kExitNoPublisher;
}
