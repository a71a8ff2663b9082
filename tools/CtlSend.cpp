// airlume-ctl stop and new-file: one control message to each publisher named.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "control/ControlWire.h"
#include "control/ProcessIdentity.h"
#include "diagnostics/Utilitario.h"
#include "tools/Ctl.h"

namespace {

// Sends one control message to each running publisher that the target names, and for stop --wait
// then waits for their processes to end. SendCommand picks the publishers with Names, opens a
// handle on each before sending, and passes the handles to WaitAllGone. One publisher that cannot
// be reached does not keep the others from getting the message.
constexpr int kStopWaitMs = 15000;
constexpr int kRoomWaitMs = 1000;  // for room in a busy publisher's queue

bool Names(const TPublisherRecord& publisher, const std::string& target)
{
    int number = 0;
    // A numeric target is never compared with captions, and may name several publishers: 7 fits
    // both instance 7 and process id 7.
    if (TryStrToInt(target, number))
        return publisher.instance == number || publisher.process.pid == number;
    return publisher.caption == PublisherCaption(target);
}

// Waits for every process to end, all against one deadline; true when all have.
bool WaitAllGone(const std::vector<std::unique_ptr<TProcessHandle>>& processes)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    for (const auto& process : processes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // If the first process takes 9 s to end, the second has 6 s left. Past the deadline the
        // wait is 0, not negative.
        if (!process->WaitGone(static_cast<int>(std::max<long long>(0, left.count()))))
            return false;
    }
    return true;
}

} // namespace

int SendCommand(const std::string& target, int code, bool waitForExit)
{
    std::vector<TPublisherRecord> publishers;
    if (!RunningPublishers(publishers))
        return kExitNoPublisher;
    const std::string message = EncodeControlMessage(static_cast<uint64_t>(getpid()), code);
    int named = 0, unreachable = 0;
    std::vector<std::unique_ptr<TProcessHandle>> processes;
    for (const TPublisherRecord& publisher : publishers) {
        if (!Names(publisher, target))
            continue;
        ++named;
        auto process = std::make_unique<TProcessHandle>();
        // Opened before the message goes out: afterwards the process might end at once, and its id
        // could already belong to another.
        const bool opened = waitForExit && process->Open(publisher.process);
        std::string error;
        if (!SendControlDatagram(publisher.socketPath, message, error, kRoomWaitMs)) {
            std::fprintf(stderr, "airlume-ctl: instance %d (process %d) cannot be reached: %s\n", publisher.instance,
                         static_cast<int>(publisher.process.pid), error.c_str());
            ++unreachable;
            continue;
        }
        // Only publishers that got the message are waited for; the others have no reason to end.
        if (opened)
            processes.push_back(std::move(process));
    }
    if (named == 0) {
        std::fprintf(stderr, "airlume-ctl: no running publisher is %s\n", DisplayCaption(target).c_str());
        return kExitNoPublisher;
    }
    // Still running outranks unreachable when both apply. With no handles the wait succeeds at
    // once.
    if (waitForExit && !WaitAllGone(processes)) {
        std::fprintf(stderr, "airlume-ctl: still running after %d s\n", kStopWaitMs / 1000);
        return kExitStillRunning;
    }
    return unreachable > 0 ? kExitUnreachable : kExitDone;
}
