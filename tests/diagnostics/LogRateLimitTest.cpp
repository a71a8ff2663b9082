#include <gtest/gtest.h>

#include "diagnostics/LogRateLimit.h"

namespace {

struct TArrival {
    uint32_t tickMs;
    std::string message;
    std::string logged;  // empty: held back
};

void Play(TLogRateLimiter& limiter, const std::vector<TArrival>& arrivals)
{
    for (const TArrival& a : arrivals) {
        const auto line = limiter.Admit(a.message, a.tickMs);
        EXPECT_EQ(line.value_or(""), a.logged) << a.message << " at " << a.tickMs;
    }
}

TEST(LogRateLimit, EachMessageAtMostOnceAMinuteWithItsRepeatCount)
{
    TLogRateLimiter limiter;
    Play(limiter, {
        {1000, "Writer: disk full", "Writer: disk full"},
        {2000, "Writer: disk full", ""},
        {2500, "Sinks file line 3: bad", "Sinks file line 3: bad"},  // another message has its own minute
        {3000, "Writer: disk full", ""},
        {60999, "Writer: disk full", ""},
        {61000, "Writer: disk full", "Writer: disk full (repeated 3 times)"},
        {62000, "Writer: disk full", ""},
        {121000, "Writer: disk full", "Writer: disk full (repeated 1 time)"},
        {300000, "Writer: disk full", "Writer: disk full"},  // nothing held back in between
    });
}

TEST(LogRateLimit, MessagesThatDifferOnlyInNumbersAreOne)
{
    TLogRateLimiter limiter;
    Play(limiter, {
        {0, "Writer: cannot open /rec/2026_12_13/2026_12_13_10_00_01.mp4: no codec",
         "Writer: cannot open /rec/2026_12_13/2026_12_13_10_00_01.mp4: no codec"},
        {1000, "Writer: cannot open /rec/2026_12_13/2026_12_13_10_00_02.mp4: no codec", ""},
        {2000, "Writer: cannot open /rec/2026_12_13/2026_12_13_10_00_03.mp4: other reason",
         "Writer: cannot open /rec/2026_12_13/2026_12_13_10_00_03.mp4: other reason"},
        {60000, "Writer: cannot open /rec/2026_12_13/2026_12_13_10_01_00.mp4: no codec",
         "Writer: cannot open /rec/2026_12_13/2026_12_13_10_01_00.mp4: no codec (repeated 1 time)"},
    });
}

TEST(LogRateLimit, TheTickMayWrap)
{
    TLogRateLimiter limiter;
    Play(limiter, {
        {0xFFFFF000u, "x", "x"},
        {0x00001000u, "x", ""},           // 8 s later, across the wrap
        {0x0000E000u, "x", "x (repeated 1 time)"},  // 61 s after the first
    });
}

TEST(LogRateLimit, ManyDistinctMessagesAreAllLoggedAndForgottenOnceQuiet)
{
    TLogRateLimiter limiter;
    for (int i = 0; i < 5000; ++i)
        EXPECT_TRUE(limiter.Admit("message " + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i) +
                                      std::string(static_cast<size_t>(i / 26), 'z'),
                                  static_cast<uint32_t>(i))
                        .has_value());
    // Long after, the first one is new again: nothing was held back for it.
    EXPECT_EQ(limiter.Admit("message a0", 10'000'000).value_or(""), "message a0");
}

} // namespace
