// What the workers need of the UI thread: to run something there, queued or
// waited for, and to wait on it while it goes on serving its events.
#pragma once

#include <QObject>

#include <functional>

#include "diagnostics/Clock.h"

class IUiThread {
public:
    virtual ~IUiThread() = default;
    virtual bool IsUiThread() const = 0;
    virtual void RunOnUiThread(std::function<void()> fn) = 0;
    // Runs at once when called on the UI thread.
    virtual void RunOnUiThreadAndWait(std::function<void()> fn) = 0;
    // On the UI thread: waits while timers, control requests and hand-overs
    // from other threads are served. Elsewhere: a plain wait. The time is the
    // program's clock, so a hand-moved clock runs the waits at once.
    virtual void DelayWithMessages(int ms) = 0;
};

// The UI thread of `context`: calls queued to it are dropped with it.
class TUiThread final : public IUiThread {
public:
    TUiThread(QObject& context, IClock& clock) : context_(context), clock_(clock) {}

    bool IsUiThread() const override;
    void RunOnUiThread(std::function<void()> fn) override;
    void RunOnUiThreadAndWait(std::function<void()> fn) override;
    void DelayWithMessages(int ms) override;

private:
    QObject& context_;
    IClock& clock_;
};
