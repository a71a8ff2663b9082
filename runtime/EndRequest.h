// What the workers need of the end of a broadcast: a way to ask for it, and to
// know whether it runs. The end sequence (control/EndSequence) answers.
#pragma once

// Why a broadcast ends. Each way in names its cause; the end sequence decides
// from it, once, whether the end is hard or soft.
enum class EEndCause {
    ScheduledEnd,            // the end time has come (TimerHorarioFinalizar): hard
    TerminateRequest,        // control code 1, SIGTERM, SIGINT...: hard, soft for instance 0
    HardFinish,              // DoFinishPublisher
    SoftFinish,              // DoFinishApplication: "Finalizar..." confirmed
    TerminateOnUiThread,     // TaskFinishAL: soft, after the writers close on the UI thread
    DeadInput,               // TaskFinsishPublisher: the input is gone in delete mode: soft
    WriterError,             // OnErrorWriterProgram from the program thread: soft, threads off
    WriterErrorKeepThreads,  // ... from the status thread, which goes on until the process ends
    MissingParameters,       // LoadBroadcastParameters without the essentials, or with unusable ones: soft
    NoMediaObjects,          // FormCreate could not make the media objects: the main loop ends
    MainLoopEnded,           // FormDestroy: the destroy steps
    Replaced,                // a new publisher of the same stream takes over: leave at once, code 1
};

// The process's exit status for the cause of its end, so a supervisor
// (systemd's Restart=on-failure, a Job's backoffLimit) tells a broadcast that
// failed from one that ended as asked:
//   0  the end time, a terminate request or signal, "Finalizar...", a loop that ended
//   1  replaced by a newer publisher of the same stream
//   2  missing or unusable parameters: the start could not describe a broadcast
//   3  the media objects could not be made: the start could not begin
//   4  the writer did not recover (the status file's "ERRO")
//   5  the input did not come back (a dead input in delete mode)
constexpr int ExitCodeFor(EEndCause cause)
{
    switch (cause) {
    case EEndCause::Replaced:
        return 1;
    case EEndCause::MissingParameters:
        return 2;
    case EEndCause::NoMediaObjects:
        return 3;
    case EEndCause::WriterError:
    case EEndCause::WriterErrorKeepThreads:
        return 4;
    case EEndCause::DeadInput:
        return 5;
    default:
        return 0;
    }
}

class IEndRequest {
public:
    virtual ~IEndRequest() = default;
    // Runs the end for the cause; a request while an end runs is ignored.
    // Returns on the caller's thread: at once for the ends that hand their
    // steps to another thread, after the steps for the others.
    virtual void RequestEnd(EEndCause cause) = 0;
    // An end has begun: restarts step aside and refusals are no fault.
    virtual bool EndBegun() const = 0;
    // The shutdown flag of a terminate request to instance 0: the program
    // thread does no more work.
    virtual bool ShutDown() const = 0;
};
