// Keeping the output alive: a new file, a soft or a full restart of the writer,
// and giving up, as the recovery ladder decides. The restarts run on the thread
// that asks for them (the status thread, the program thread, the UI thread);
// the end of the broadcast seals the writer, after which none starts.
#pragma once

#include <atomic>
#include <cstdint>

#include "diagnostics/Clock.h"
#include "diagnostics/InstanceLog.h"
#include "diagnostics/StatusView.h"
#include "media/Broadcast.h"
#include "runtime/EndRequest.h"
#include "runtime/PumpLinks.h"
#include "runtime/RecoveryLadder.h"
#include "runtime/StatusReport.h"
#include "runtime/UiThread.h"
#include "settings/BroadcastParameters.h"
#include "settings/PublisherSettings.h"

class TWriterRecovery {
public:
    TWriterRecovery(TBroadcast& broadcast, const TBroadcastParameters& params, const TPublisherSettings& settings,
                    IClock& clock, ILog& log, TStatusView& view, IUiThread& ui, IStatusReport& status,
                    IEndRequest& end, IPumpHold& pump);

    // Closes the output and opens it again: a new file for a recording, the
    // same URL for a stream. A cut asked for on the UI thread holds the
    // program thread between two cycles meanwhile.
    void ForceNewFile();
    // ForceNewFile on the UI thread, from a pool task that waits for it.
    void TaskForceNewFile();
    // Close and reopen without raising the restart flag, counted as a soft restart.
    void DoSoftRestart();
    // Blocks frame hand-over, moves to a new writer object in the next slot
    // (when "RestartClassesWriterOnError"), reopens it; the flag drops a
    // second after.
    void DoProcedimentoRestartWriter();
    // Gives up: asks for the end (its writer-error variant) and raises the
    // silent abort, which the caller logs as its error.
    [[noreturn]] void OnErrorWriterProgram(bool bKeepThreads);
    // The stall check of a status cycle, with the writer's frame count.
    void CheckWriterStall(int64_t frameCount);

    TRecoveryLadder& Ladder() { return m_oLadder; }
    // A new file is being cut, a writer restart runs (each on its own thread).
    bool CutUnderWay() const { return m_iCutsUnderWay > 0; }
    bool RestartUnderWay() const { return m_iRestartsUnderWay > 0; }
    int FullRestarts() const { return m_iFullRestarts.load(); }

    // Soft restarts since start-up, shown as "Restarts: " (status thread).
    std::atomic<int> m_iSoftRestarts{0};

private:
    TBroadcast& broadcast_;
    const TPublisherSettings& settings_;
    IClock& clock_;
    ILog& log_;
    TStatusView& view_;
    IUiThread& ui_;
    IStatusReport& status_;
    IEndRequest& end_;
    IPumpHold& pump_;

    TRecoveryLadder m_oLadder;
    std::atomic<int> m_iFullRestarts{0};        // every full restart; the ladder's own count resets
    std::atomic<int> m_iCutsUnderWay{0};
    std::atomic<int> m_iRestartsUnderWay{0};
};
