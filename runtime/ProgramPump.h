// The frame pump: the program thread (ThreadProgram) that takes each frame of
// the live input, hands it to the current writer and, while the window is
// shown or a restart runs, to the preview; it keeps the counts by which the
// status thread judges the input, selects the sink when asked, and reacts to a
// writer that refuses frames as the recovery ladder says.
//
// The counts below are written by the program thread; the status thread reads
// the first two and raises m_bInitReaderPPP, which the program thread clears
// when it serves it. Each is an atomic of its own: a change is seen at the
// other side's next test. The cut hold is the UI thread's: it raises
// m_bCuttingFile and waits for m_bCutHeld, which the program thread raises
// between two cycles.
#pragma once

#include <atomic>

#include "diagnostics/Clock.h"
#include "diagnostics/InstanceLog.h"
#include "media/Broadcast.h"
#include "media/MediaObjects.h"
#include "runtime/EndRequest.h"
#include "runtime/PumpLinks.h"
#include "runtime/VrThread.h"
#include "runtime/WindowState.h"
#include "runtime/WriterRecovery.h"
#include "settings/BroadcastParameters.h"
#include "settings/PublisherSettings.h"

class TProgramPump final : public IPumpHold, public IPumpCounters {
public:
    TProgramPump(TMediaObjects& media, TBroadcast& broadcast, TWriterRecovery& recovery,
                 const TBroadcastParameters& params, const TPublisherSettings& settings, IClock& clock, ILog& log,
                 IMainWindow& window, IEndRequest& end);

    // One cycle: read, count, hand over, pause as configured.
    void ThreadProgramExecute(TVrThread& sender);
    // Hands the frame to the current writer; refusals go up the recovery ladder.
    void DoWriterRender(const IMFFramePtr& frame);
    // The sink whose name equals the broadcast's, lowered; -1 when none.
    int FindSinkIndex();

    // IPumpHold
    void HoldBetweenCycles() override;
    void ReleaseHold() override;
    // IPumpCounters
    int CounterNoSignal() const override { return m_iCounterNoSignal.load(); }
    int NilFramesCounter() const override { return m_iNilFramesCounter.load(); }
    void RequestSinkSelection() override { m_bInitReaderPPP = true; }

    TVrThread ThreadProgram{"ThreadProgram"};

    std::atomic<bool> m_bInitReaderPPP{true};    // select the sink at the next cycle
    std::atomic<int> m_iCounterNoSignal{0};      // consecutive frames flagged no-signal
    std::atomic<int> m_iNilFramesCounter{0};     // cycles failed without a frame, since start-up
    std::atomic<int> m_iErrorPPPCounter{0};      // consecutive failed cycles, 0 to 100
    std::atomic<int> m_iTPPErrorCounter{0};      // blocks of 101 failed cycles since the last frame
    std::atomic<TDateTime> m_dLastNotifyPPP{0};  // the last alive line

private:
    TMediaObjects& media_;
    TBroadcast& broadcast_;
    TWriterRecovery& recovery_;
    const TBroadcastParameters& params_;
    const TPublisherSettings& settings_;
    IClock& clock_;
    ILog& log_;
    IMainWindow& window_;
    IEndRequest& end_;

    std::atomic<bool> m_bCuttingFile{false};
    std::atomic<bool> m_bCutHeld{false};
};
