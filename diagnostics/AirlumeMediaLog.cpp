// The media engine's own messages (a codec it lacks, a full disk, a sinks-file
// line it cannot use, a writer reconnecting) go to the instance log like every
// other line, each distinct message at most once a minute.
#include "app/TfrmAirlume.h"
#include "diagnostics/LogRateLimit.h"

// Engine threads call the sink at any time, also while the main object goes
// away: the relay is shared with the sink, and once detached it drops what
// comes instead of reaching a main object that is no longer there.
struct TMediaLogRelay {
    std::mutex mutex;
    TfrmAirlume* form = nullptr;
    TLogRateLimiter limiter;

    void Relay(const std::string& message)
    {
        std::lock_guard lock(mutex);
        if (!form)
            return;
        if (auto line = limiter.Admit(message, form->Clock().TickMs()))
            form->AddLogTask(*line);
    }
};

void TfrmAirlume::InstallMediaLog()
{
    auto relay = std::make_shared<TMediaLogRelay>();
    relay->form = this;
    m_pMediaLogRelay = relay;
    SetMediaLogSink([relay](const std::string& message) { relay->Relay(message); });
}

void TfrmAirlume::RemoveMediaLog()
{
    if (!m_pMediaLogRelay)
        return;
    SetMediaLogSink(nullptr);
    // Waits for a message under way, so none reaches this object afterwards.
    std::lock_guard lock(m_pMediaLogRelay->mutex);
    m_pMediaLogRelay->form = nullptr;
}
