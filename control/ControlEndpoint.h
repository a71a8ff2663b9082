// How a controlling program (or a service manager) reaches a running publisher:
// the control socket in the per-user runtime folder, the record that names the
// publisher's stream, and the removal of an older publisher of the same stream.
// Everything here runs on the UI thread (the socket is served by its event
// loop); RemoveControlFiles may come from any thread on the way out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "diagnostics/Clock.h"
#include "diagnostics/InstanceLog.h"
#include "diagnostics/StatusView.h"
#include "runtime/EndRequest.h"
#include "runtime/WindowState.h"
#include "runtime/WriterRecovery.h"
#include "settings/BroadcastParameters.h"

struct TControlLink;
struct TPublisherRecord;

class TControlEndpoint {
public:
    TControlEndpoint(const TBroadcastParameters& params, IClock& clock, ILog& log, TStatusView& view,
                     IMainWindow& window, IEndRequest& end, TWriterRecovery& recovery);
    ~TControlEndpoint();

    // Code 1 ends the broadcast (ignored while an end runs); code 2 cuts a new
    // file, at most one a second. Any failure is swallowed.
    void HandleControlMessage(uint64_t senderHandle, int32_t code);
    // Start-up: ends an older publisher of the same stream, sets the caption,
    // then publishes this one's socket and record.
    void TerminatePreviousInstance();
    int TerminateProcessById(const TPublisherRecord& target, int waitMs);
    void OpenControlChannel();                  // after the caption is set
    void ServeControlChannel();                 // the socket has datagrams
    void RemoveControlFiles();                  // on the way out; from any thread

    // When the last new-file request was taken (UI thread only).
    TDateTime m_dLastCut = 0;

private:
    const TBroadcastParameters& params_;
    IClock& clock_;
    ILog& log_;
    TStatusView& view_;
    IMainWindow& window_;
    IEndRequest& end_;
    TWriterRecovery& recovery_;
    // Published once on the UI thread; read on the way out from any thread.
    std::atomic<std::shared_ptr<TControlLink>> m_pControl;
};
