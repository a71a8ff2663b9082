// The recovery ladder on its own: each row is a broadcast's settings and a
// script of events on a clock the test moves by hand, with what the ladder
// decides at each step and where its counts stand afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/RecoveryLadder.h"
#include "support/FakeClock.h"

namespace {

enum class EEvent {
    Wait,           // the clock moves `value` seconds
    Stall,          // the status thread's check sees the frame count `value`
    StallRestarting,// ... while a full restart runs
    RestartBegun,   // a full restart has closed the writer
    Refuse,         // the writer refuses a frame
    Prove,          // a second's worth of frames was taken
};

struct TLadderStep {
    EEvent event;
    double value = 0;
    int times = 1;
    // The decisions of the step's repetitions that are not "nothing", in
    // order, blank-separated: soft, full, giveup (stall); restart, newfile,
    // giveup, giveup-newfiles (refusal).
    std::string decisions;
    int stalledAfter = -1;      // the counts after the step; -1: not looked at
    int fullRestartsAfter = -1;
    int refusalsAfter = -1;
    int newFilesAfter = -1;
};

struct TLadderCase {
    const char* name;
    int instance;
    const char* tipo;
    int writerErrorLimit;
    bool ignoreRestartWriter;
    std::vector<TLadderStep> steps;
};

std::string Describe(const TStallDecision& d)
{
    std::string out;
    if (d.softRestart)
        out = "soft";
    const char* full = d.full == TStallDecision::EFull::Restart  ? "full"
                       : d.full == TStallDecision::EFull::GiveUp ? "giveup"
                                                                 : "";
    if (*full)
        out += std::string(out.empty() ? "" : " ") + full;
    return out;
}

std::string Describe(const TRefusalDecision& d)
{
    using EAction = TRefusalDecision::EAction;
    switch (d.action) {
    case EAction::RestartWriter: return "restart";
    case EAction::NewFile: return "newfile";
    case EAction::GiveUp: return d.newFilesExhausted ? "giveup-newfiles" : "giveup";
    case EAction::None: break;
    }
    return "";
}

std::string Repeat(const std::string& text, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (out.empty() ? "" : " ") + text;
    return out;
}

void PrintTo(const TLadderCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecoveryLadderTable : public ::testing::TestWithParam<TLadderCase> {};

TEST_P(RecoveryLadderTable, DecidesEachStepAndKeepsItsCounts)
{
    const TLadderCase& c = GetParam();
    TBroadcastParameters params;
    params.m_iInstance = c.instance;
    params.m_sTipo = c.tipo;
    TPublisherSettings settings;
    settings.m_iWriterErrorLimit = c.writerErrorLimit;
    settings.m_bIgnoreRestartWriter = c.ignoreRestartWriter;
    TFakeClock clock;
    TRecoveryLadder ladder(params, settings, clock);
    ladder.Start();

    for (size_t i = 0; i < c.steps.size(); ++i) {
        const TLadderStep& step = c.steps[i];
        std::string decisions;
        for (int n = 0; n < step.times; ++n) {
            std::string one;
            switch (step.event) {
            case EEvent::Wait: clock.AdvanceSeconds(step.value); break;
            case EEvent::Stall: one = Describe(ladder.CheckStall(static_cast<int64_t>(step.value), false)); break;
            case EEvent::StallRestarting:
                one = Describe(ladder.CheckStall(static_cast<int64_t>(step.value), true));
                break;
            case EEvent::RestartBegun: ladder.NoteFullRestartBegun(); break;
            case EEvent::Refuse: one = Describe(ladder.NoteRefusal()); break;
            case EEvent::Prove: ladder.NoteOutputProven(); break;
            }
            if (!one.empty())
                decisions += (decisions.empty() ? "" : " ") + one;
        }
        const TLadderCounts counts = ladder.Counts();
        EXPECT_EQ(decisions, step.decisions) << c.name << ", step " << i;
        if (step.stalledAfter >= 0) {
            EXPECT_EQ(counts.stalledCycles, step.stalledAfter) << c.name << ", step " << i;
        }
        if (step.fullRestartsAfter >= 0) {
            EXPECT_EQ(counts.fullRestarts, step.fullRestartsAfter) << c.name << ", step " << i;
        }
        if (step.refusalsAfter >= 0) {
            EXPECT_EQ(counts.refusals, step.refusalsAfter) << c.name << ", step " << i;
        }
        if (step.newFilesAfter >= 0) {
            EXPECT_EQ(counts.newFiles, step.newFilesAfter) << c.name << ", step " << i;
        }
    }
}

using E = EEvent;

INSTANTIATE_TEST_SUITE_P(Table, RecoveryLadderTable, ::testing::Values(
    // Soft restarts at the 5th and 10th stalled cycle, a full one above the limit of 15.
    TLadderCase{"SoftThenFull", 5, "OTHER", 2000, false, {
        {E::Wait, 60, 1, ""},
        {E::Stall, 100, 1, "", 0},                 // the first look takes the count
        {E::Stall, 100, 4, "", 4},
        {E::Stall, 100, 1, "soft", 5},
        {E::Stall, 100, 5, "soft", 10},
        {E::Stall, 100, 5, "", 15},
        // The restart leaves a last count of zero, which the frozen count
        // differs from: above 50 that clears the full restarts at once, so a
        // count frozen there never gives up.
        {E::Stall, 100, 1, "full", 0, 0},
        {E::Stall, 100, 1, "", 1, 0},
    }},
    // The first 15 s after start-up hold the count back.
    TLadderCase{"GraceAfterStart", 5, "OTHER", 2000, false, {
        {E::Stall, 100, 1, "", 0},
        {E::Wait, 14.5, 1, ""},
        {E::Stall, 100, 20, "", 0},
        {E::Wait, 1, 1, ""},
        {E::Stall, 100, 1, "", 1},
    }},
    // 10 s between full restarts, counted from the close of the last one.
    TLadderCase{"SpacingAfterAFullRestart", 5, "OTHER", 2000, false, {
        {E::Wait, 60, 1, ""},
        {E::Stall, 100, 17, "soft soft full", 0, 0},
        {E::RestartBegun, 0, 1, ""},
        {E::Stall, 100, 1, "", 0, 0},
        {E::Wait, 9.5, 1, ""},
        {E::Stall, 100, 30, "", 0},
        {E::Wait, 1, 1, ""},
        {E::Stall, 100, 1, "", 1},
    }},
    // FACEBOOK waits 20 s.
    TLadderCase{"FacebookSpacing", 5, "FACEBOOK", 2000, false, {
        {E::Wait, 19.5, 1, ""},
        {E::Stall, 100, 1, "", 0},
        {E::Stall, 100, 5, "", 0},
        {E::Wait, 1, 1, ""},
        {E::Stall, 100, 1, "", 1},
    }},
    // A count frozen at 50 or below is a dead output: the eleventh fruitless
    // full restart ends the broadcast, and the counts start again.
    TLadderCase{"GiveUpAfterElevenFullRestarts", 5, "OTHER", 2000, false, {
        {E::Wait, 60, 1, ""},
        {E::Stall, 50, 1, "", 0, 0},
        {E::Stall, 50, 16, "soft soft full", 0, 1},
        {E::Stall, 50, 16 * 9, Repeat("soft soft full", 9), 0, 10},
        {E::Stall, 50, 16, "soft soft giveup", 0, 0},
    }},
    // A moving count clears the stalled cycles; above 50 the full restarts too.
    TLadderCase{"MovingCountClears", 5, "OTHER", 2000, false, {
        {E::Wait, 60, 1, ""},
        {E::Stall, 30, 17, "soft soft full", 0, 1},
        {E::Stall, 30, 7, "soft", 7, 1},
        {E::Stall, 40, 1, "", 0, 1},
        {E::Stall, 51, 1, "", 0, 0},
    }},
    // While a full restart runs the stalled cycles wait.
    TLadderCase{"RestartRunningHoldsTheCount", 5, "OTHER", 2000, false, {
        {E::Wait, 60, 1, ""},
        {E::Stall, 100, 3, "", 2},
        {E::StallRestarting, 100, 20, "", 2},
        {E::Stall, 100, 1, "", 3},
    }},
    // Instance 0 records: no stall check. The switch turns the check off.
    TLadderCase{"InstanceZeroIsNeverStallChecked", 0, "OTHER", 2000, false, {
        {E::Wait, 60, 1, ""},
        {E::Stall, 100, 40, "", 0, 0},
    }},
    TLadderCase{"IgnoreRestartWriter", 5, "OTHER", 2000, true, {
        {E::Wait, 60, 1, ""},
        {E::Stall, 100, 40, "", 0, 0},
    }},
    // Refusals in a row up to "WriterErrorLimit": a streaming instance gives up.
    TLadderCase{"RefusalLimitGivesUp", 5, "OTHER", 3, false, {
        {E::Refuse, 0, 2, "", -1, -1, 2},
        {E::Refuse, 0, 1, "giveup", -1, -1, 0},
        {E::Refuse, 0, 2, "", -1, -1, 2},
        {E::Prove, 0, 1, ""},
        {E::Refuse, 0, 2, "", -1, -1, 2},
    }},
    // Instance 0 restarts the writer on every 50th and takes a new file at the limit.
    TLadderCase{"InstanceZeroRestartsEveryFiftieth", 0, "OTHER", 120, false, {
        {E::Refuse, 0, 49, "", -1, -1, 49},
        {E::Refuse, 0, 1, "restart", -1, -1, 50},
        {E::Refuse, 0, 70, "restart newfile", -1, -1, 0, 1},
    }},
    // A limit on a 50th: the restart comes first, the new file one refusal later.
    TLadderCase{"LimitOnAFiftiethRestartsFirst", 0, "OTHER", 100, false, {
        {E::Refuse, 0, 101, "restart restart newfile", -1, -1, 0, 1},
    }},
    // Ten new files, then instance 0 gives up too; a proof starts the new files again.
    TLadderCase{"TenNewFilesThenGiveUp", 0, "OTHER", 3, false, {
        {E::Refuse, 0, 3, "newfile", -1, -1, 0, 1},
        {E::Prove, 0, 1, "", -1, -1, 0, 0},
        {E::Refuse, 0, 30, Repeat("newfile", 10), -1, -1, 0, 10},
        {E::Refuse, 0, 3, "giveup-newfiles", -1, -1, 0, 0},
        {E::Refuse, 0, 3, "newfile", -1, -1, 0, 1},
    }}),
    [](const ::testing::TestParamInfo<TLadderCase>& info) { return std::string(info.param.name); });

} // namespace
