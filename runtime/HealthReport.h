// The health file's figures and state, gathered from the parts that own them:
// the writer's word on its output (the broadcast), the work under way on it
// (the writer recovery), the end (the end sequence), the window's badge and
// gauge (the status view) and the last error (the log).
#pragma once

#include <string>

#include "diagnostics/Clock.h"
#include "diagnostics/HealthWriter.h"
#include "diagnostics/InstanceLog.h"
#include "diagnostics/StatusFile.h"
#include "diagnostics/StatusView.h"
#include "media/Broadcast.h"
#include "runtime/EndRequest.h"
#include "runtime/WriterRecovery.h"
#include "settings/BroadcastParameters.h"

class THealthReport {
public:
    THealthReport(const TBroadcastParameters& params, const TBroadcast& broadcast, const TWriterRecovery& recovery,
                  const IEndRequest& end, const TStatusFile& statusFile, const TStatusView& view,
                  const TInstanceLog& log, IClock& clock, ILog& writerLog);

    // exitCode -1: an ordinary write; >= 0 the last word ("ended").
    void Write(int exitCode);
    THealth Health() const;
    std::string HealthState() const;
    // When the time on air began (start-up's step 17).
    void SetStartStreaming(TDateTime when) { m_dStartStreaming = when; }
    TDateTime StartStreaming() const { return m_dStartStreaming.load(); }

private:
    const TBroadcastParameters& params_;
    const TBroadcast& broadcast_;
    const TWriterRecovery& recovery_;
    const IEndRequest& end_;
    const TStatusFile& statusFile_;
    const TStatusView& view_;
    const TInstanceLog& log_;
    IClock& clock_;
    THealthWriter writer_;
    std::atomic<TDateTime> m_dStartStreaming{0};
};
