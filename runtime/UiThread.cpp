/*
 * Hands work to the thread that owns context_ through Qt's event queue, and lets that thread wait
 * without stalling its events.
 */
#include "runtime/UiThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <algorithm>

bool TUiThread::IsUiThread() const
{
    return QThread::currentThread() == context_.thread();
}

void TUiThread::RunOnUiThread(std::function<void()> fn)
{
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

void TUiThread::RunOnUiThreadAndWait(std::function<void()> fn)
{
    // A blocking queued call to the caller's own thread would deadlock.
    if (IsUiThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::BlockingQueuedConnection);
}

void TUiThread::DelayWithMessages(int ms)
{
    if (!IsUiThread()) {
        clock_.SleepMs(ms);
        return;
    }
    constexpr int kSliceMs = 10;
    const uint32_t start = clock_.TickMs();
    // Unsigned subtraction survives a wrap of the tick count. When only the sleeps take time, 25
    // ms goes as 10, 10 and 5.
    for (uint32_t waited = 0; waited < static_cast<uint32_t>(std::max(ms, 0)); waited = clock_.TickMs() - start) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        clock_.SleepMs(std::min<int>(kSliceMs, ms - static_cast<int>(waited)));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
