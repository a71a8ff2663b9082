// Lets the UI thread work while a test waits: the audio output is fed from
// the UI thread's timers, so a test that blocks would starve it.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <thread>

inline void PumpOnce()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

inline void PumpFor(std::chrono::milliseconds span)
{
    for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;)
        PumpOnce();
}
