// A publisher's health file as the tests read it.
#pragma once

#include <chrono>
#include <functional>

#include "diagnostics/HealthFile.h"
#include "support/Publisher.h"

// The health file of that instance of the publisher's folder, parsed; false
// while there is none or it cannot be read.
bool ReadHealth(const TPublisher& publisher, int instance, THealth& health);

// Waits for a health file that satisfies the condition.
bool WaitHealth(const TPublisher& publisher, int instance, THealth& health,
                const std::function<bool(const THealth&)>& condition,
                std::chrono::seconds timeout = std::chrono::seconds(30));
