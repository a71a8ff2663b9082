// Every end of a broadcast, as one ordered sequence with one entry. Each way
// in (the end time, a terminate request, the tray menu, the dead input, the
// writer error, missing parameters, missing media objects, the end of the main
// loop) asks RequestEnd with its cause; the first request decides, once,
// whether the end is hard or soft, runs BeginShutdown and then its steps.
// Later requests are ignored, so a request that arrives during the waits of
// an end never starts a second one.
//
//   hard: BeginShutdown, tray off, threads off, Facebook finish, writers
//         closed, the kill armed (3.5 s), the force timer on (5 s), the
//         destroy steps, TerminateSelf
//   soft: BeginShutdown, threads off, Facebook finish, the force timer on,
//         the main loop asked to end ... then, after the loop, the destroy steps
//   destroy steps: writers closed, "Airlume Shutdown", input closed, 1 s,
//         slots and preview released, 1 s, the force timer on, 1 s, TerminateSelf
//
// The decision is one atomic exchange; the steps run on the thread that asked
// (the UI thread, or a pool task for the dead input and the writers' close of
// instance 0, or the worker that met the writer error).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "control/FacebookFinish.h"
#include "diagnostics/Clock.h"
#include "diagnostics/InstanceLog.h"
#include "media/Broadcast.h"
#include "media/MediaObjects.h"
#include "runtime/EndRequest.h"
#include "runtime/StatusReport.h"
#include "runtime/UiThread.h"
#include "runtime/VrThread.h"
#include "settings/BroadcastParameters.h"

// How the process ends itself; tests replace the default (_exit, SIGKILL).
struct TProcessExit {
    std::function<void(int code)> terminate;   // leave at once with the code
    std::function<void()> kill;                // the last safety net
};

// What the end needs of the window: its tray icon, its force timer, its main loop.
class IEndingWindow {
public:
    virtual ~IEndingWindow() = default;
    virtual void SwitchTrayIconOff() = 0;
    // From any thread; switching it on again does not restart its 5 s.
    virtual void SwitchForceTimerOn() = 0;
    // From any thread: the main loop ends, whatever window is shown.
    virtual void RequestApplicationTerminate() = 0;
};

class TEndSequence final : public IEndRequest {
public:
    TEndSequence(const TBroadcastParameters& params, TBroadcast& broadcast, TMediaObjects& media,
                 TVrThread& threadProgram, TVrThread& threadStatus, IStatusReport& status,
                 TFacebookFinish& facebook, IUiThread& ui, IEndingWindow& window, IClock& clock, ILog& log);

    // The ways in by their names; each only asks RequestEnd.
    void DoFinishPublisher() { RequestEnd(EEndCause::HardFinish); }
    void DoFinishApplication() { RequestEnd(EEndCause::SoftFinish); }
    void TaskFinishAL() { RequestEnd(EEndCause::TerminateOnUiThread); }
    void TaskFinsishPublisher() { RequestEnd(EEndCause::DeadInput); }
    void FormDestroy() { RequestEnd(EEndCause::MainLoopEnded); }
    void HandleTerminateRequest() { RequestEnd(EEndCause::TerminateRequest); }

    // IEndRequest
    void RequestEnd(EEndCause cause) override;
    bool EndBegun() const override { return m_bEndBegun.load(); }
    bool ShutDown() const override { return m_bShutDown.load(); }

    void StopThreads();
    // Leaves at once with the code, or with the one the end's cause calls
    // for (ExitCodeFor): the control files go, the health file's last word is
    // written. A failure of a step is skipped.
    static constexpr int kCodeOfTheCause = -1;
    void TerminateSelf(int exitCode = kCodeOfTheCause);
    // The exit status the end will leave with: that of the first cause.
    int ExitCode() const { return m_iExitCode.load(); }
    // The last safety net: kills the process 3.5 s from now, whatever happens meanwhile.
    void ForceTerminate();

    void SetProcessExit(TProcessExit exit) { m_oProcessExit = std::move(exit); }
    // What leaving takes with it (the control socket and record).
    void SetOnLeave(std::function<void()> onLeave) { m_fOnLeave = std::move(onLeave); }
    // How often the shutdown began: once per end, whatever the way in.
    int ShutdownsBegun() const { return m_iShutdownsBegun.load(); }

private:
    bool Decide(EEndCause cause);
    void BeginShutdown();
    void HardFinish();
    void SoftFinish();
    void FinishOnUiThread();
    void WriterErrorFinish(bool keepThreads);
    void DestroySteps();

    const TBroadcastParameters& params_;
    TBroadcast& broadcast_;
    TMediaObjects& media_;
    TVrThread& threadProgram_;
    TVrThread& threadStatus_;
    IStatusReport& status_;
    TFacebookFinish& facebook_;
    IUiThread& ui_;
    IEndingWindow& window_;
    IClock& clock_;
    ILog& log_;

    // Set, once, by the first request; read by every part that steps aside.
    std::atomic<bool> m_bEndBegun{false};
    // Set on the UI thread when the writers of instance 0 close for a
    // terminate request; the program thread does no more work.
    std::atomic<bool> m_bShutDown{false};
    std::atomic<bool> m_bDestroyed{false};      // the destroy steps run once
    std::atomic<int> m_iShutdownsBegun{0};
    std::atomic<int> m_iExitCode{0};            // set with the decision, by the first cause
    TProcessExit m_oProcessExit;                // set before the threads start
    std::function<void()> m_fOnLeave;           // set before the threads start
};
