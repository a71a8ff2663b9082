// Writes the health file (airlume<N>.status.json) and keeps its last word:
// once "ended" with an exit code is written, nothing follows it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "diagnostics/HealthFile.h"
#include "diagnostics/InstanceLog.h"

class THealthWriter {
public:
    THealthWriter(const int& instance, ILog& log);

    // Writes what `snapshot` gives, made under the writer's lock so two
    // writes never cross. exitCode >= 0 makes this the last word (the
    // snapshot then sees ExitCode()); -1 is an ordinary write. A failure that
    // lasts is logged once (" GHF - Error: "), not every second.
    void Write(int exitCode, const std::function<THealth()>& snapshot);
    // The code of the last word; -1 before it.
    int ExitCode() const { return m_iExitCode.load(); }

private:
    const int& instance_;
    ILog& log_;
    std::mutex mutex_;
    std::string lastFailure_;            // under mutex_
    std::atomic<int> m_iExitCode{-1};
};
