/*
 * Turns frame counts and refusals into decisions that the caller carries out after the lock is
 * released. CheckStall compares the writer's count with that of the previous check, while
 * NoteRefusal and NoteOutputProven move a separate pair of counts. Start comes first: until then
 * both times are 0, so the grace and the spacing would already count as over.
 */
#include "runtime/RecoveryLadder.h"

TRecoveryLadder::TRecoveryLadder(const TBroadcastParameters& params, const TPublisherSettings& settings,
                                 IClock& clock)
    : params_(params), settings_(settings), clock_(clock)
{
}

void TRecoveryLadder::Start()
{
    const TDateTime now = clock_.Now();
    std::lock_guard lock(mutex_);
    counts_ = {};
    m_dStartedApp = now;
    m_dLastProcedimentoRestartWriter = now;
}

TStallDecision TRecoveryLadder::CheckStall(int64_t frameCount, bool restarting)
{
    TStallDecision decision;
    // Leaves before anything is stored, so the stall counts stay frozen while the setting is on.
    if (settings_.m_bIgnoreRestartWriter)
        return decision;
    const double spacing = (params_.m_sTipo == "FACEBOOK" ? 20 : 10) * kOneSecond;
    const TDateTime now = clock_.Now();
    std::lock_guard lock(mutex_);
    // Instance 0 is not judged by stalls. The last count starts at 0, so a writer that has taken
    // no frame also counts as stalled.
    if (frameCount == counts_.lastTotFrames && params_.m_iInstance > 0) {
        const bool pastGrace = now - m_dStartedApp >= 15 * kOneSecond;
        const bool pastSpacing = now - m_dLastProcedimentoRestartWriter >= spacing;
        if (pastGrace && pastSpacing && !restarting) {
            const int stalled = ++counts_.stalledCycles;
            // With a limit of 12, soft restarts fall on cycles 5 and 10 and the full one on 13; a
            // limit of 3 restarts fully at cycle 4 and reaches neither.
            decision.softRestart = stalled == 5 || stalled == 10;
            if (stalled > settings_.m_iLastTotFramesErrorLimit) {
                counts_.stalledCycles = 0;
                if (++counts_.fullRestarts > 10) {
                    counts_.fullRestarts = 0;
                    decision.full = TStallDecision::EFull::GiveUp;
                } else {
                    counts_.lastTotFrames = 0;
                    decision.full = TStallDecision::EFull::Restart;
                }
            }
        }
    }
    // Also true right after a full restart, which zeroed the last count: a
    // frozen count above 50 then clears the full-restart count at once. Giving
    // up ends the check there (its abort is the check's error).
    if (decision.full != TStallDecision::EFull::GiveUp && frameCount != counts_.lastTotFrames) {
        // A lower count is a change too, as when a new writer counts from 0 again.
        counts_.stalledCycles = 0;
        if (frameCount > 50)
            counts_.fullRestarts = 0;
    }
    counts_.lastTotFrames = frameCount;
    return decision;
}

void TRecoveryLadder::NoteFullRestartBegun()
{
    const TDateTime now = clock_.Now();
    std::lock_guard lock(mutex_);
    m_dLastProcedimentoRestartWriter = now;
}

TRefusalDecision TRecoveryLadder::NoteRefusal()
{
    using EAction = TRefusalDecision::EAction;
    TRefusalDecision decision;
    const bool instanceZero = params_.m_iInstance == 0;
    std::lock_guard lock(mutex_);
    const int refusals = ++counts_.refusals;
    if (instanceZero && refusals % 50 == 0) {
        decision.action = EAction::RestartWriter;
    } else if (refusals >= settings_.m_iWriterErrorLimit) {
        // Cleared whichever action follows, so the caller gets one decision for each run of
        // refusals up to the limit.
        counts_.refusals = 0;
        if (instanceZero && counts_.newFiles < 10) {
            ++counts_.newFiles;
            decision.action = EAction::NewFile;
        } else {
            if (instanceZero) {
                counts_.newFiles = 0;
                decision.newFilesExhausted = true;
            }
            decision.action = EAction::GiveUp;
        }
    }
    return decision;
}

void TRecoveryLadder::NoteOutputProven()
{
    // Both counts clear under one lock, so a refusal on another thread cannot see just one of them
    // cleared.
    std::lock_guard lock(mutex_);
    counts_.refusals = 0;
    counts_.newFiles = 0;
}

TLadderCounts TRecoveryLadder::Counts() const
{
    std::lock_guard lock(mutex_);
    return counts_;
}

void TRecoveryLadder::SetStartedApp(TDateTime when)
{
    std::lock_guard lock(mutex_);
    m_dStartedApp = when;
}

void TRecoveryLadder::SetLastFullRestart(TDateTime when)
{
    std::lock_guard lock(mutex_);
    m_dLastProcedimentoRestartWriter = when;
}

void TRecoveryLadder::SetFullRestarts(int count)
{
    // A value of 10 makes the next full restart a GiveUp, as the eleventh exceeds the bound.
    std::lock_guard lock(mutex_);
    counts_.fullRestarts = count;
}
