// The live input's timeline without threads: a clock moved by hand, a feed
// whose pictures arrive by a table, and a reader that asks for no-signal
// frames every millisecond. Each case says which ticks get a real picture
// (R), which a no-signal one (N) and which none ('.': the wait before the
// feed counts as lost, which the writer counts as a break).
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "media/ffmpeg/input/InputTimeline.h"

namespace {

constexpr FrameRate kRate{25, 1};  // a tick every 40 ms
constexpr int kIntervalMs = 40;
constexpr int kWaitMs = 500;

struct Arrival {
    int64_t atMs;
    int64_t sourceIndex;  // the picture's place in its source's own timeline
    // Admitted before the feed was declared lost and handed over only now
    // (it waited for its sound): it keeps the source's old anchor.
    bool held = false;
};

// `count` pictures of a source, one every 40 ms from `fromMs`.
std::vector<Arrival> Steady(int64_t fromMs, int count, int64_t firstIndex = 0)
{
    std::vector<Arrival> arrivals;
    for (int i = 0; i < count; ++i)
        arrivals.push_back({fromMs + i * kIntervalMs, firstIndex + i});
    return arrivals;
}

// `count` pictures that all arrive at `atMs` (a backlog coming at once).
std::vector<Arrival> Burst(int64_t atMs, int count, int64_t firstIndex)
{
    std::vector<Arrival> arrivals;
    for (int i = 0; i < count; ++i)
        arrivals.push_back({atMs, firstIndex + i});
    return arrivals;
}

std::vector<Arrival> Join(std::initializer_list<std::vector<Arrival>> parts)
{
    std::vector<Arrival> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What a capture thread does with a source's timestamps: anchor them on the
// input's timeline where a stretch starts, and start a new stretch after
// no-signal frames.
class Feed {
public:
    int64_t Wanted(const InputTimeline& timeline, const Arrival& arrival)
    {
        const uint64_t noSignal = timeline.NoSignalPictures();
        if (!arrival.held && (!anchored_ || noSignal != noSignalSeen_)) {
            anchor_ = timeline.StartTick(kRate) - arrival.sourceIndex;
            anchored_ = true;
            noSignalSeen_ = noSignal;
        }
        return anchor_ + arrival.sourceIndex;
    }

private:
    bool anchored_ = false;
    int64_t anchor_ = 0;
    uint64_t noSignalSeen_ = 0;
};

struct TimelineCase {
    const char* name;
    std::vector<Arrival> arrivals;
    int64_t endMs;
    const char* expected;  // runs such as "25R 11. 64N": 25 real, 11 without a picture, 64 no-signal
    std::vector<int64_t> reselectAtMs = {};
    int64_t readerAwayFromMs = -1;  // the reader asks nothing from here ...
    int64_t readerAwayToMs = -1;    // ... to here
    bool noSignal = true;
};

std::string Expand(const std::string& runs)
{
    std::string ticks;
    size_t i = 0;
    while (i < runs.size()) {
        if (runs[i] == ' ') {
            ++i;
            continue;
        }
        size_t count = 0;
        while (std::isdigit(static_cast<unsigned char>(runs[i])))
            count = count * 10 + size_t(runs[i++] - '0');
        ticks.append(count, runs[i++]);
    }
    return ticks;
}

struct Outcome {
    std::string ticks;  // one letter per tick from 0 to the last given
    int repeated = 0;   // ticks given out twice
};

Outcome Play(const TimelineCase& c)
{
    int64_t nowMs = 0;
    InputTimeline timeline([&nowMs] { return nowMs * 1000; });
    timeline.SetNoSignal(c.noSignal, kWaitMs);
    timeline.RestartWait();
    timeline.SetSinkSelected(true);
    Feed feed;
    std::map<int64_t, char> given;
    Outcome outcome;
    auto give = [&](int64_t tick, char kind) {
        if (!given.emplace(tick, kind).second)
            ++outcome.repeated;
    };
    size_t next = 0;
    for (; nowMs < c.endMs; ++nowMs) {
        for (int64_t at : c.reselectAtMs) {
            if (at == nowMs) {
                // What SelectInput does: the old capture stops, the new one starts.
                timeline.SetSinkSelected(false);
                timeline.RestartWait();
                timeline.SetSinkSelected(true);
            }
        }
        for (; next < c.arrivals.size() && c.arrivals[next].atMs == nowMs; ++next)
            give(timeline.TakeRealTick(feed.Wanted(timeline, c.arrivals[next]), kRate), 'R');
        if (nowMs >= c.readerAwayFromMs && nowMs < c.readerAwayToMs)
            continue;
        int64_t wakeUs = INT64_MAX;
        while (const auto tick = timeline.TakeNoSignalTick(kRate, wakeUs))
            give(*tick, 'N');
    }
    if (!given.empty()) {
        outcome.ticks.assign(size_t(given.rbegin()->first + 1), '.');
        for (const auto& [tick, kind] : given)
            outcome.ticks[size_t(tick)] = kind;
    }
    return outcome;
}

TEST(InputTimeline, EveryTickGoesToOnePictureAtMost)
{
    const TimelineCase cases[] = {
        {"steady feed", Steady(0, 50), 2000, "50R"},
        {"pictures 300 ms late, within the wait",
         Join({Steady(0, 10), Steady(700, 40, 10)}), 2300, "50R"},
        // Picture 9 at 360 ms, the backlog at 1200 ms: lost at 860 ms (tick
        // 21); the backlog follows the no-signal frames, ahead of the clock.
        {"a stall longer than the wait, then a burst",
         Join({Steady(0, 10), Burst(1200, 20, 10), Steady(1240, 19, 30)}), 2000,
         "10R 11. 9N 39R"},
        // The sender restarts: its timestamps begin again at 0.
        {"a 3 s gap, then the feed comes back",
         Join({Steady(0, 25), Steady(4000, 25)}), 5000, "25R 11. 64N 25R"},
        // A picture admitted before the loss comes out after no-signal frames
        // took its tick: it moves past them, and the feed goes on after it.
        {"a picture that waited for its sound comes after the no-signal frames",
         Join({Steady(0, 25), {{1700, 25, true}}, Steady(1740, 19, 26)}), 2500,
         "25R 11. 7N 20R"},
        // The program selects the sink again after every fifty no-signal frames.
        {"reselections during no-signal frames keep their pace",
         Steady(0, 25), 5000, "25R 11. 89N", {2000, 3000, 3040, 4444}},
        // Before the feed counted as lost, a selection starts the wait again.
        {"a reselection during the wait starts it again",
         Steady(0, 25), 2500, "25R 17. 21N", {1200}},
        {"a reader away for 1.5 s gets at most a second of frames",
         Steady(0, 25), 4000, "25R 11. 14N 12. 38N", {}, 2000, 3500},
        {"no-signal off", Steady(0, 25), 3000, "25R", {}, -1, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Play(c);
        EXPECT_EQ(outcome.repeated, 0);
        EXPECT_EQ(outcome.ticks, Expand(c.expected));
    }
}

// A new rate in the middle of no-signal frames must not take the frames back
// to where the feed was lost.
TEST(InputTimeline, ANewRateGoesOnFromTheLastFrame)
{
    int64_t nowUs = 0;
    InputTimeline timeline([&nowUs] { return nowUs; });
    timeline.SetNoSignal(true, kWaitMs);
    timeline.SetSinkSelected(true);
    int64_t lastPtsUs = -1;
    int frames = 0;
    int backwards = 0;
    for (; nowUs < 3000000; nowUs += 1000) {
        const FrameRate rate = nowUs < 1500000 ? kRate : FrameRate{30000, 1001};
        int64_t wakeUs = INT64_MAX;
        while (const auto tick = timeline.TakeNoSignalTick(rate, wakeUs)) {
            const int64_t ptsUs = FrameTimeUs(*tick, rate);
            backwards += ptsUs <= lastPtsUs;
            lastPtsUs = ptsUs;
            ++frames;
        }
    }
    EXPECT_EQ(backwards, 0);
    // 0.5 s of waiting, 1 s at 25 and 1.5 s at 29.97 frames a second.
    EXPECT_NEAR(frames, 26 + 45, 1);
}

// A capture thread that asks again for the tick of a picture still waiting
// for its sound gets the same tick, and the asking does not count as a new
// picture holding off the no-signal frames.
TEST(InputTimeline, AskingAgainForAPicturesTickChangesNothing)
{
    int64_t nowMs = 0;
    InputTimeline timeline([&nowMs] { return nowMs * 1000; });
    timeline.SetNoSignal(true, kWaitMs);
    timeline.SetSinkSelected(true);
    EXPECT_EQ(timeline.TakeRealTick(0, kRate), 0);
    int64_t wakeUs = INT64_MAX;
    for (nowMs = 1; nowMs < kWaitMs; ++nowMs) {
        EXPECT_EQ(timeline.TakeRealTick(0, kRate), 0);
        EXPECT_FALSE(timeline.TakeNoSignalTick(kRate, wakeUs));
    }
    EXPECT_EQ(wakeUs, kWaitMs * 1000) << "the wait runs from the picture, not from the asking";
    nowMs = kWaitMs;
    const auto tick = timeline.TakeNoSignalTick(kRate, wakeUs);
    ASSERT_TRUE(tick);
    EXPECT_EQ(*tick, kWaitMs / kIntervalMs);
    EXPECT_TRUE(timeline.InNoSignal());
    EXPECT_EQ(timeline.TakeRealTick(0, kRate), *tick + 1) << "moved past the no-signal frame";
    EXPECT_FALSE(timeline.InNoSignal());
}

} // namespace
