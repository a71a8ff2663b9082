// A message source that repeats itself (an engine that retries every second)
// must not bury the log: each distinct message is logged at most once per
// period, and when it comes back after the period its line says how often it
// came in between. Messages that differ only in their numbers (a recording
// named after the second it was opened, a count of seconds) are one message.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class TLogRateLimiter {
public:
    static constexpr uint32_t kPeriodMs = 60000;

    explicit TLogRateLimiter(uint32_t periodMs = kPeriodMs) : periodMs_(periodMs) {}

    // The line to log for the message arriving at tickMs (a millisecond tick
    // that may wrap), or nothing when the message was logged less than a
    // period ago. A message that was held back n times since its last line
    // comes back as "<message> (repeated n times)".
    std::optional<std::string> Admit(const std::string& message, uint32_t tickMs);

private:
    struct TSeen {
        uint32_t loggedAt = 0;
        int heldBack = 0;
    };

    static std::string KeyOf(const std::string& message);
    void ForgetQuietMessages(uint32_t tickMs);

    const uint32_t periodMs_;
    std::mutex mutex_;
    std::map<std::string, TSeen> seen_;
};
