// The writer's recovery ladder as one state machine: every count that decides
// a soft restart, a full restart, a new file or the end of the broadcast, and
// the rules that move them. It only decides; the program thread and the writer
// recovery act on what it says.
//
// Two kinds of events move it:
// - the status thread's stall check, once a cycle, with the writer's frame
//   count: soft restarts at the 5th and 10th stalled cycle, a full restart
//   above "FramesErrorLimit" (15 seconds after start-up and 10 s, 20 s for
//   FACEBOOK, after the last full restart at the earliest), the end after more
//   than ten full restarts while the count never passed 50;
// - the program thread's hand-over: frames the writer refuses, up to
//   "WriterErrorLimit" in a row (instance 0 also restarts the writer on every
//   50th and starts up to ten new files before it gives up), and a second's
//   worth of frames taken after an open, which proves the output works.
// One lock guards every count, so each event sees the result of the last
// whatever thread brought it; nothing else is done under it.
#pragma once

#include <cstdint>
#include <mutex>

#include "diagnostics/Clock.h"
#include "settings/BroadcastParameters.h"
#include "settings/PublisherSettings.h"

struct TStallDecision {
    enum class EFull { None, Restart, GiveUp };
    bool softRestart = false;   // DoSoftRestart, before whatever `full` says
    EFull full = EFull::None;   // DoProcedimentoRestartWriter, or OnErrorWriterProgram(true)
};

struct TRefusalDecision {
    enum class EAction {
        None,
        RestartWriter,   // instance 0, every 50th refusal in a row: close and open a new file
        NewFile,         // the limit: close, then ForceNewFile (instance 0, fewer than 10 so far)
        GiveUp,          // the limit: close, then OnErrorWriterProgram(false)
    };
    EAction action = EAction::None;
    bool newFilesExhausted = false;  // instance 0 gives up after ten new files: " DWR - ForceNewFileError"
};

// The counts as they stand, by their names in the settings' terms.
struct TLadderCounts {
    int64_t lastTotFrames = 0;      // m_iLastTotFrames: the count the last stall check saw
    int stalledCycles = 0;          // m_iLastTotFramesErrorCount
    int fullRestarts = 0;           // m_iRestartWriterCount: since the count last passed 50
    int refusals = 0;               // m_iWriterErrorCount: in a row, since the last proof
    int newFiles = 0;               // m_iForceNewFileError: new files of the refusal limit (instance 0)
};

class TRecoveryLadder {
public:
    TRecoveryLadder(const TBroadcastParameters& params, const TPublisherSettings& settings, IClock& clock);

    // Start-up: every count is 0; the grace and the restart spacing count from now.
    void Start();

    // The stall check (a stage of the status thread's cycle). `restarting`:
    // a full restart runs; the stall counts wait.
    TStallDecision CheckStall(int64_t frameCount, bool restarting);
    // A full restart has closed the writer (after its half-second wait): the
    // restart spacing counts from now.
    void NoteFullRestartBegun();

    TRefusalDecision NoteRefusal();
    // A second's worth of frames taken since the last open: the refusal counts
    // start again.
    void NoteOutputProven();

    TLadderCounts Counts() const;
    // Where a test puts the ladder before the events it drives.
    void SetStartedApp(TDateTime when);
    void SetLastFullRestart(TDateTime when);
    void SetFullRestarts(int count);

private:
    const TBroadcastParameters& params_;
    const TPublisherSettings& settings_;
    IClock& clock_;

    mutable std::mutex mutex_;
    TLadderCounts counts_;
    TDateTime m_dStartedApp = 0;
    TDateTime m_dLastProcedimentoRestartWriter = 0;
};
