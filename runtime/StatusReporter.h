// The once-a-second supervisor: the status thread (ThreadStatus) writes the
// status file every second cycle and the health file every cycle, reads the
// writer's figures into the status lines and the two gauges (through the
// status view, which the window follows), runs the stall check of the
// recovery ladder, tests the internet connection now and then, and shows the
// no-signal badge, asking the program thread to select the sink again when the
// feed stays lost.
//
// The status thread writes the counts below; the start-up (UI thread) sets
// the time on air before the thread starts, and a full restart (on the status
// thread itself, or a test) zeroes the baselines. Each is an atomic of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "diagnostics/Clock.h"
#include "diagnostics/InstanceLog.h"
#include "diagnostics/StatusFile.h"
#include "diagnostics/StatusView.h"
#include "media/Broadcast.h"
#include "runtime/EndRequest.h"
#include "runtime/HealthReport.h"
#include "runtime/PumpLinks.h"
#include "runtime/StatusReport.h"
#include "runtime/VrThread.h"
#include "runtime/WindowState.h"
#include "runtime/WriterRecovery.h"
#include "settings/BroadcastParameters.h"

class TStatusReporter final : public IStatusReport {
public:
    TStatusReporter(TBroadcast& broadcast, TWriterRecovery& recovery, IPumpCounters& pump,
                    const TBroadcastParameters& params, IClock& clock, TInstanceLog& log, TStatusView& view,
                    IMainWindow& window, IEndRequest& end);

    void ThreadStatusExecute(TVrThread& sender);
    // The writer's figures into the status lines and gauges, then the stall check.
    void UpdateStreamProps();
    void UpdateNoSignal();
    // Beside the cycle, on a pool task, one at a time.
    void CheckConnection();
    static uint32_t ProgressColor(int width);   // 0xRRGGBB
    static int ProgressLevel(int width);

    // Start-up's step 17: the time on air counts from now, the baselines from 0.
    void StartStreaming();

    // IStatusReport
    void WriteStatusFile(const std::string& status) override;
    void WriteHealthFile() override;
    void WriteEndedHealthFile(int exitCode) override;
    void ZeroStatisticsBaselines() override;

    THealth Health() const { return m_oHealth.Health(); }
    TStatusFile& StatusFile() { return m_oStatusFile; }

    TVrThread ThreadStatus{"ThreadStatus"};

    std::atomic<int> m_iStatusTag{0};            // the cycle, 1 to 1000, then back to 0
    std::atomic<TDateTime> m_dLastRead{0};       // when the gauges were last computed
    std::atomic<int64_t> m_iLastTotal{0}, m_iLastBreaks{0}, m_iLastDrop{0};
    std::atomic<int> m_iGlobalNoSignal{0};       // appearances of the no-signal badge

private:
    void ExplainConnectionCheckOnce();

    TBroadcast& broadcast_;
    TWriterRecovery& recovery_;
    IPumpCounters& pump_;
    const TBroadcastParameters& params_;
    IClock& clock_;
    ILog& log_;
    TStatusView& view_;
    IMainWindow& window_;

    TStatusFile m_oStatusFile;
    THealthReport m_oHealth;
    std::atomic<bool> m_bConnectionCheckRunning{false};
    std::atomic<bool> m_bConnectionCheckExplained{false};
};
