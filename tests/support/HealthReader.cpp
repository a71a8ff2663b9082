/*
 * Polls a publisher's health file: WaitHealth calls ReadHealth about every 50 ms until one parsed
 * file meets the condition or time runs out.
 */
#include "support/HealthReader.h"

#include <thread>

#include "diagnostics/FileReplace.h"

bool ReadHealth(const TPublisher& publisher, int instance, THealth& health)
{
    std::string text, error;
    // Cleared first, so that a failed read cannot leave values from an earlier one.
    health = THealth{};
    return ReadWholeFile(publisher.ConfigFolder() + HealthFileName(instance), text, error) &&
           ParseHealthJson(text, health, error);
}

bool WaitHealth(const TPublisher& publisher, int instance, THealth& health,
                const std::function<bool(const THealth&)>& condition, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadHealth(publisher, instance, health) && condition(health))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
