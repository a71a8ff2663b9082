// The instance's log as the parts see it: one file per instance number, every
// entry masked and made one line, the engine's own messages relayed at most
// once a minute each, and the last error kept for the health file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "diagnostics/Clock.h"

// What a part needs to write to the instance's log.
class ILog {
public:
    virtual ~ILog() = default;
    // Written on the calling thread; returns once the entry is in the file.
    virtual void AddLog(const std::string& message) = 0;
    // Written by a pool task; returns at once. Entries so written may land in
    // any order relative to each other.
    virtual void AddLogTask(const std::string& message) = 0;
    // ".LOG" and ".log" name the same file.
    virtual void AddLogExt(const std::string& message, const std::string& extension) = 0;
    // An address whose path and query the operator needs (the Graph API
    // lines): only its tokens are masked.
    virtual void AddLogTokensMasked(const std::string& message) = 0;
    // Remembers the error and its time for the health file; writes nothing.
    virtual void NoteError(const std::string& message) = 0;
};

struct TLastError {
    std::string message;   // masked, one line; empty: none yet
    int64_t time = 0;      // Unix seconds
};

class TInstanceLog final : public ILog {
public:
    using TaskStarter = std::function<void(std::function<void()>)>;

    // The instance number is read at every entry: start-up sets it after the
    // log exists. Tasks are started with startTask (the shared pool).
    TInstanceLog(const int& instance, IClock& clock, TaskStarter startTask);
    ~TInstanceLog() override;
    TInstanceLog(const TInstanceLog&) = delete;
    TInstanceLog& operator=(const TInstanceLog&) = delete;

    void AddLog(const std::string& message) override;
    void AddLogTask(const std::string& message) override;
    void AddLogExt(const std::string& message, const std::string& extension) override;
    void AddLogTokensMasked(const std::string& message) override;
    void NoteError(const std::string& message) override;
    TLastError LastError() const;

    // A sink for the engine's messages (the media layer's MediaLog): each
    // distinct message at most once a minute, through AddLogTask. The sink
    // may outlive the log: once the log detaches it, what comes is dropped.
    std::function<void(const std::string&)> EngineSink();
    bool EngineSinkGiven() const { return relay_ != nullptr; }
    // Waits for a message under way; none reaches this log afterwards.
    void DetachEngineSink();

    // The stack of the exception being handled, one entry per frame (the
    // newest-first log puts the last frame on top); the message is not written.
    void LogExceptionStack();

private:
    struct TRelay;

    const int& instance_;
    IClock& clock_;
    const TaskStarter startTask_;
    mutable std::mutex errorMutex_;
    TLastError lastError_;                 // under errorMutex_
    std::shared_ptr<TRelay> relay_;
};
