#include "diagnostics/InstanceLog.h"

#include <ctime>

#include "diagnostics/Log.h"
#include "diagnostics/LogRateLimit.h"
#include "diagnostics/PrintableText.h"
#include "diagnostics/SecretMask.h"
#include "diagnostics/StackTrace.h"

// The engine calls its sink from its own threads at any time, also while the
// log goes away: the relay is shared with the sink, and once detached it drops
// what comes instead of reaching a log that is no longer there.
struct TInstanceLog::TRelay {
    std::mutex mutex;
    TInstanceLog* log = nullptr;   // under mutex
    TLogRateLimiter limiter;

    void Relay(const std::string& message)
    {
        std::lock_guard lock(mutex);
        if (!log)
            return;
        if (auto line = limiter.Admit(message, log->clock_.TickMs()))
            log->AddLogTask(*line);
    }
};

TInstanceLog::TInstanceLog(const int& instance, IClock& clock, TaskStarter startTask)
    : instance_(instance), clock_(clock), startTask_(std::move(startTask))
{
}

TInstanceLog::~TInstanceLog()
{
    DetachEngineSink();
}

void TInstanceLog::AddLog(const std::string& message)
{
    AddLogExt(message, ".LOG");
}

void TInstanceLog::AddLogTask(const std::string& message)
{
    startTask_([this, message] { AddLogExt(message, ".LOG"); });
}

void TInstanceLog::AddLogExt(const std::string& message, const std::string& extension)
{
    // Messages quote texts from the command line, files, peers and the engine:
    // each becomes one line, and no secret among them reaches the file.
    GravaLog(MaskStreamSecrets(PrintableText(message)), extension, std::to_string(instance_));
}

void TInstanceLog::AddLogTokensMasked(const std::string& message)
{
    GravaLog(MaskTokens(PrintableText(message)), ".LOG", std::to_string(instance_));
}

void TInstanceLog::NoteError(const std::string& message)
{
    std::lock_guard lock(errorMutex_);
    lastError_.message = MaskStreamSecrets(PrintableText(message));
    lastError_.time = static_cast<int64_t>(std::time(nullptr));
}

TLastError TInstanceLog::LastError() const
{
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

std::function<void(const std::string&)> TInstanceLog::EngineSink()
{
    auto relay = std::make_shared<TRelay>();
    relay->log = this;
    relay_ = relay;
    return [relay](const std::string& message) { relay->Relay(message); };
}

void TInstanceLog::DetachEngineSink()
{
    if (!relay_)
        return;
    std::lock_guard lock(relay_->mutex);
    relay_->log = nullptr;
}

void TInstanceLog::LogExceptionStack()
{
    for (const std::string& line : LastExceptionStack())
        AddLogExt(line, ".LOG");
}
