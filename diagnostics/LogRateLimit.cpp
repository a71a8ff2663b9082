#include "diagnostics/LogRateLimit.h"

namespace {

// Beyond this many distinct messages, those that have nothing held back and
// whose period is over are forgotten, so a source that never repeats itself
// costs no memory. A flood of distinct messages within one period is still
// logged, but no more of it is remembered than the hard limit.
constexpr size_t kRememberedMessages = 256;
constexpr size_t kRememberedAtMost = 4096;

} // namespace

std::string TLogRateLimiter::KeyOf(const std::string& message)
{
    std::string key;
    key.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        const bool digit = message[i] >= '0' && message[i] <= '9';
        if (!digit)
            key += message[i];
        else if (i == 0 || !(message[i - 1] >= '0' && message[i - 1] <= '9'))
            key += '#';
    }
    return key;
}

std::optional<std::string> TLogRateLimiter::Admit(const std::string& message, uint32_t tickMs)
{
    const std::string key = KeyOf(message);
    std::lock_guard lock(mutex_);
    auto found = seen_.find(key);
    if (found == seen_.end()) {
        if (seen_.size() >= kRememberedMessages)
            ForgetQuietMessages(tickMs);
        if (seen_.size() < kRememberedAtMost)
            seen_.emplace(key, TSeen{tickMs, 0});
        return message;
    }
    TSeen& seen = found->second;
    // Unsigned difference: right across a wrap of the tick.
    if (tickMs - seen.loggedAt < periodMs_) {
        ++seen.heldBack;
        return std::nullopt;
    }
    const int heldBack = seen.heldBack;
    seen = TSeen{tickMs, 0};
    if (heldBack == 0)
        return message;
    return message + " (repeated " + std::to_string(heldBack) + (heldBack == 1 ? " time)" : " times)");
}

void TLogRateLimiter::ForgetQuietMessages(uint32_t tickMs)
{
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (it->second.heldBack == 0 && tickMs - it->second.loggedAt >= periodMs_)
            it = seen_.erase(it);
        else
            ++it;
    }
}
