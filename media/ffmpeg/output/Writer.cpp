/*
 * Takes frames from callers into a queue and lets one worker thread encode and write them through
 * a session. The worker follows state_: it writes while open, retries while reconnecting and waits
 * for the close once failed. A network output that breaks is tried again, with its encoders kept
 * where the session can rejoin; any other output stays failed until it is reopened. control_ puts
 * opens and closes in turn, stateMutex_ guards the state, cause, destination and stop flag, and
 * session_ belongs to the worker while it runs. Several destinations go to an FFMultiWriter
 * instead, and then no worker runs here.
 */
#include "media/ffmpeg/output/Writer.h"

#include <cstdlib>
#include <cstring>

#include "media/ffmpeg/common/FreedMemory.h"
#include "media/ffmpeg/common/LogOnce.h"
#include "media/ffmpeg/output/MultiWriter.h"
#include "media/ffmpeg/output/OutputPlan.h"
#include "media/ffmpeg/output/Outages.h"
#include "media/ffmpeg/output/WriterSession.h"

namespace {

using Clock = std::chrono::steady_clock;

// Also bounds how long the worker sits in Pop before it looks at its state again.
constexpr std::chrono::milliseconds kPopWait{250};
constexpr int kRemindEvery = 30;  // failed reconnects between two log lines
// Frames queued for the encoders while a lost stream waits for its next try:
// a slow try must not leave a burst of old ones to encode after it.
constexpr size_t kFramesWhileLost = 8;

bool ParseCount(const std::string& text, int& value)
{
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number from 1 to 100000: "", "12x" and "0" are refused and leave
    // value untouched. A number too large for long comes back as the largest long and fails the
    // range test.
    if (text.empty() || *end != '\0' || parsed < 1 || parsed > 100000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

std::string Seconds(Clock::duration d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(d).count());
    return text;
}

} // namespace

FFWriter::FFWriter() = default;

FFWriter::~FFWriter()
{
    // The worker must be joined here, because destroying a joinable std::thread ends the program.
    CloseOutput(1);
}

bool FFWriter::IsNetwork() const
{
    return plan_ && plan_->target.kind == EOutputKind::Network;
}

void FFWriter::SetState(EState state, const std::string& cause)
{
    std::lock_guard lock(stateMutex_);
    state_ = state;
    // An empty cause keeps the former one, so stat::error can still tell after a close why the
    // output failed.
    if (!cause.empty())
        cause_ = cause;
    stateChanged_.notify_all();
}

std::string FFWriter::StateName() const
{
    // A refused input format shows as failed even while the output itself is open.
    if (intake_.Refused())
        return "failed";
    std::lock_guard lock(stateMutex_);
    switch (state_) {
    case EState::Open:
        return "open";
    case EState::Reconnecting:
        return "reconnecting";
    case EState::Failed:
        return "failed";
    case EState::Closed:
        break;
    }
    return "closed";
}

bool FFWriter::Reconnecting() const
{
    std::lock_guard lock(stateMutex_);
    return state_ == EState::Reconnecting;
}

bool FFWriter::FormatRefused(const FFFrame& frame)
{
    std::string error;
    if (intake_.Take(frame, error))
        return false;
    // Refused with no text: there is nothing new to log, and the cause already noted stands.
    if (error.empty())
        return true;
    {
        std::lock_guard lock(stateMutex_);
        cause_ = error;
    }
    MediaLog("Writer: " + error + "; frames are refused until the output is reopened");
    return true;
}

void FFWriter::ClearCause()
{
    std::lock_guard lock(stateMutex_);
    cause_.clear();
}

std::shared_ptr<FFMultiWriter> FFWriter::Multi() const
{
    // Returns a shared copy, so a push under way keeps the object alive when OpenOutput resets
    // multi_ meanwhile.
    std::lock_guard lock(multiMutex_);
    return multi_;
}

std::unique_ptr<FFWriterSession> FFWriter::NewSession()
{
    auto session = std::make_unique<FFWriterSession>(*plan_, guard_, &picturesDropped_, &picturesWritten_);
    // The list is empty unless the plan's format is tee, so other sessions get no callback.
    if (tee_.Count() > 0) {
        tee_.NewSession();
        session->OnTeeOutputLost(
            [this](int output, const std::string& reason) { tee_.Lost(output, reason, picturesWritten_); });
    }
    return session;
}

MResult FFWriter::OpenOutput(const std::string& destination, int /*flag*/, const std::string& config)
{
    std::lock_guard control(control_);
    // Joins the former worker first; from here until the new thread starts, session_ and plan_
    // have no other user.
    CloseLocked();
    // Empties the tee list at once, so that no return below leaves figures of the former
    // destination.
    tee_.Reset(destination, false);
    if (UsesSeveralDestinations(destination, config)) {
        auto multi = Multi();
        if (!multi) {
            multi = std::make_shared<FFMultiWriter>(intake_);
            std::lock_guard lock(multiMutex_);
            multi_ = multi;
        }
        return multi->Open(destination, config, static_cast<size_t>(writerBuffers_.load()));
    }
    {
        std::lock_guard lock(multiMutex_);
        // From here PushFrame and the attributes turn to this writer's own queue and counters.
        multi_.reset();
    }
    where_ = LoggableDestination(destination);
    {
        std::lock_guard lock(stateMutex_);
        destination_.clear();
    }

    auto plan = std::make_unique<TOutputPlan>();
    std::string error;
    if (!BuildOutputPlan(destination, config, *plan, error)) {
        SetState(EState::Closed, error);
        MediaLog("Writer: cannot open " + where_ + ": " + error);
        return M_INVALIDARG;
    }
    LogIgnoredWordsOnce(plan->config.ignoredWords);
    plan_ = std::move(plan);
    outageKey_ = destination;
    guard_.Reset();
    intake_.Expect(plan_->audio.codec ? AudioSettingsFor(*plan_) : TAudioEncoderSettings{});
    tee_.Reset(destination, std::strcmp(plan_->target.format->name, "tee") == 0);

    auto session = NewSession();
    // Taken before the connect, so a slow first try counts as part of the outage and of the wait
    // for the next try.
    const auto now = Clock::now();
    if (session->Connect(error) >= 0) {
        where_ = LoggableDestination(session->Destination());
        {
            std::lock_guard lock(stateMutex_);
            // A network destination is reported in its loggable form; a file is reported by the
            // session's name for it, which NoteDestination keeps up to date.
            destination_ = IsNetwork() ? where_ : session->Destination();
        }
        session_ = std::move(session);
        ClearCause();
        SetState(EState::Open);
        NoteBack();
    } else if (IsNetwork()) {
        MediaLog("Writer: " + error + "; retrying every second");
        {
            std::lock_guard lock(stateMutex_);
            destination_ = where_;
        }
        // A stream that cannot be reached is still a successful open: the worker goes on trying
        // and the caller gets M_OK. An unreachable output of another kind fails the call.
        downSince_ = NoteDestinationLost(outageKey_, now);
        nextAttempt_ = now + kRetryPeriod;
        // The try just made counts, so the first reminder comes after 29 more failures.
        failedAttempts_ = 1;
        SetState(EState::Reconnecting, error);
        // Its encoders start with the first frame and go on until it is reached.
        if (session->CanRejoin())
            session_ = std::move(session);
    } else {
        session.reset();
        plan_.reset();
        SetState(EState::Closed, error);
        MediaLog("Writer: " + error);
        return M_FAIL;
    }

    {
        std::lock_guard lock(stateMutex_);
        // Has to be cleared before the thread starts, or Run would leave its loop at once.
        stopping_ = false;
    }
    intake_.ResetTiming();
    queue_.Clear();
    queue_.SetCapacity(static_cast<size_t>(writerBuffers_.load()));
    // Without a session nothing could take the frames. PushFrame still answers M_OK then, because
    // the state is Reconnecting.
    queue_.Accept(session_ != nullptr);
    // Started last, so the worker finds everything set above without further locking.
    worker_ = std::thread(&FFWriter::Run, this);
    return M_OK;
}

MResult FFWriter::CloseOutput(int /*flag*/)
{
    std::lock_guard control(control_);
    CloseLocked();
    return M_OK;
}

void FFWriter::CloseLocked()
{
    if (auto multi = Multi()) {
        multi->Close();
        ReturnFreedMemory();
    }
    // No worker means no output of its own is open: none was opened, the open failed, or the multi
    // writer had it.
    if (!worker_.joinable())
        return;
    // The order matters: refuse new frames, raise the stop flag, set the deadline, wake the
    // worker, and only then join it.
    queue_.Accept(false);
    {
        std::lock_guard lock(stateMutex_);
        stopping_ = true;
        closeStarted_ = Clock::now();
        stateChanged_.notify_all();
    }
    // Set before the join, which would otherwise last as long as a stuck network call. Other
    // outputs get no deadline from here.
    if (IsNetwork())
        guard_.StopAt(closeStarted_ + kCloseBudget);
    // Meant for a worker waiting in Pop; the notify above reaches one waiting on stateChanged_.
    queue_.Wake();
    worker_.join();
    queue_.Clear();
    // The session was built from *plan_, so it goes first.
    session_.reset();
    plan_.reset();
    SetState(EState::Closed);
    ReturnFreedMemory();
}

void FFWriter::Run()
{
    for (;;) {
        EState state;
        {
            std::unique_lock lock(stateMutex_);
            // Nothing is left to do after a failure, so the worker sleeps here until the close.
            if (state_ == EState::Failed)
                stateChanged_.wait(lock, [this] { return stopping_; });
            if (stopping_)
                break;
            // Copied so that the lock is not held during a write or connect. It cannot go stale,
            // since only the worker changes the state while it runs.
            state = state_;
        }
        if (state == EState::Reconnecting) {
            // A session kept while reconnecting means its encoders are still running; without one,
            // the next try builds everything anew.
            if (session_)
                KeepEncoding();
            else
                TryReconnect();
        } else if (FFFramePtr frame = queue_.Pop(kPopWait)) {
            WriteOne(frame);
        }
    }
    // Runs on the worker, so the join in CloseLocked also waits for the output's end.
    FinishOutput();
}

void FFWriter::WriteOne(const FFFramePtr& frame)
{
    if (!session_)
        return;
    std::string error;
    // OnOutputFailed may drop session_, so a caller that loops has to test it again.
    if (session_->Write(*frame, error) < 0) {
        OnOutputFailed(error);
    } else {
        NoteDrops();
        NoteDestination();
        tee_.Written(picturesWritten_);
    }
}

void FFWriter::NoteDestination()
{
    // A recording takes its name when it first holds something playable, and
    // the name asked for may have been taken by then.
    if (IsNetwork() || !session_)
        return;
    const std::string now = session_->Destination();
    std::lock_guard lock(stateMutex_);
    if (now != destination_)
        destination_ = now;
}

void FFWriter::NoteDrops()
{
    const int64_t dropped = picturesDropped_.load();
    if (dropped == droppedLogged_)
        return;
    // The counter is a running total: with 12 already logged and 15 now, this reports 3.
    MediaLog("Writer: sending to " + where_ + " fell behind; " + std::to_string(dropped - droppedLogged_) +
             " encoded pictures dropped to keep up");
    droppedLogged_ = dropped;
}

void FFWriter::OnOutputFailed(const std::string& cause)
{
    // The cause is in place before the first refusal, so whoever sees the
    // refusal can read why; a stream is reconnecting before its queue closes,
    // so no frame given meanwhile counts as refused.
    bool stopping;
    {
        std::lock_guard lock(stateMutex_);
        cause_ = cause;
        stopping = stopping_;
        // Left alone during a close, when no reconnect will follow.
        if (!stopping && IsNetwork())
            state_ = EState::Reconnecting;
    }
    queue_.Accept(false);
    queue_.Clear();
    if (stopping) {
        // The close's own deadline cut the output short; nothing to recover.
        session_.reset();
        SetState(EState::Failed, cause);
        return;
    }
    if (IsNetwork()) {
        // Lose keeps the session and its encoders for Rejoin. One that cannot rejoin is abandoned
        // without Finish, and TryReconnect makes a new one.
        if (session_ && session_->CanRejoin()) {
            session_->Lose();
            queue_.Accept(true);  // frames keep the encoders going (see KeepEncoding)
        } else if (session_) {
            session_->Abandon();
            session_.reset();
        }
        // The first try is due at once; the retry period applies from the second on.
        nextAttempt_ = Clock::now();
        downSince_ = NoteDestinationLost(outageKey_, nextAttempt_);
        failedAttempts_ = 0;
        SetState(EState::Reconnecting, cause);
        MediaLog("Writer: " + cause + "; reconnecting every second");
        return;
    }
    std::string ignored;
    // The output is still finished after the failed write. An error from this is dropped, so that
    // the first cause is the one reported.
    session_->Finish(ignored);
    session_.reset();
    SetState(EState::Failed, cause);
    MediaLog("Writer: " + cause + "; frames are refused until the output is reopened");
}

void FFWriter::TryReconnect()
{
    {
        std::unique_lock lock(stateMutex_);
        // A close ends this wait early, and Run then sees the stop flag.
        stateChanged_.wait_until(lock, nextAttempt_, [this] { return stopping_; });
        if (stopping_)
            return;
    }
    const auto started = Clock::now();
    // Counted from the start of the try, so a connect that takes longer than the period is
    // followed by the next one without a pause.
    nextAttempt_ = started + kRetryPeriod;
    auto session = NewSession();
    std::string error;
    if (session->Connect(error) < 0) {
        NoteFailedAttempt(error);
        return;
    }
    session_ = std::move(session);
    intake_.ResetTiming();
    ClearCause();
    SetState(EState::Open);
    queue_.Accept(true);
    NoteBack();
}

// A lost stream whose encoders stay: they take the frames that come until the
// next try, so the new connection begins at a keyframe already on its way
// out of them (see FFWriterSession::Lose).
void FFWriter::KeepEncoding()
{
    const auto now = Clock::now();
    if (now < nextAttempt_) {
        // The cast cuts off fractions: 0.4 ms left would become 0 and spin, and the added
        // millisecond carries the wait past the due time. With 600 ms left, the cap of 250 ms
        // applies.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextAttempt_ - now);
        if (FFFramePtr frame = queue_.Pop(std::min(wait + std::chrono::milliseconds(1), kPopWait))) {
            std::string error;
            if (session_->Write(*frame, error) < 0) {
                // The encoders failed: the next try starts afresh.
                MediaLog("Writer: " + error + "; the next connection starts new encoders");
                queue_.Accept(false);
                queue_.Clear();
                // The state stays Reconnecting, so Run turns to TryReconnect, which still waits
                // for nextAttempt_.
                session_.reset();
            }
        }
        return;
    }
    nextAttempt_ = now + kRetryPeriod;
    std::string error;
    // A failed rejoin keeps session_, and the encoders go on taking frames until the next try.
    if (session_->Rejoin(error) < 0) {
        NoteFailedAttempt(error);
        return;
    }
    queue_.Clear();  // frames of the outage, taken while the connection was made
    intake_.ResetTiming();
    ClearCause();
    SetState(EState::Open);
    NoteBack();
}

void FFWriter::NoteFailedAttempt(const std::string& error)
{
    // Only each thirtieth failure is logged, while cause_ below takes the newest error every time.
    if (++failedAttempts_ % kRemindEvery == 0)
        MediaLog("Writer: still down after " + Seconds(Clock::now() - downSince_) + " s: " + error);
    std::lock_guard lock(stateMutex_);
    cause_ = error;
}

// Called after first connects as well as reconnects; an empty result from NoteDestinationBack logs
// nothing.
void FFWriter::NoteBack()
{
    // The outage began when the destination was lost, perhaps under an
    // earlier session or writer: a restart does not shorten it.
    if (IsNetwork())
        if (const auto lost = NoteDestinationBack(outageKey_, Clock::now()))
            MediaLog("Writer: " + where_ + " is back after " + Seconds(*lost) + " s");
}

void FFWriter::FinishOutput()
{
    if (session_ && !session_->Connected())
        session_.reset();  // lost: nothing left to send
    if (!session_)
        return;
    // closeStarted_ can be read without the lock: it was set together with stopping_, which the
    // worker has seen under stateMutex_.
    const auto drainUntil = closeStarted_ + kDrainBudget;
    while (session_ && Clock::now() < drainUntil) {
        FFFramePtr frame = queue_.Pop(std::chrono::milliseconds(0));
        if (!frame)
            break;
        // A failed write here drops session_, which ends the loop and makes the check after it
        // necessary.
        WriteOne(frame);
    }
    // Whatever the drain budget did not reach is dropped and counted, not written late.
    if (size_t dropped = queue_.Clear())
        MediaLog("Writer: closing " + where_ + " dropped " + std::to_string(dropped) + " queued frames");
    if (!session_)
        return;
    std::string error;
    if (session_->Finish(error) < 0)
        MediaLog("Writer: " + error);
    // Finishing may settle a recording's name, so it is read once more while the session still
    // exists.
    NoteDestination();
    session_.reset();
}

MResult FFWriter::PushFrame(const IMFFramePtr& frame, int waitMs, const std::string& /*hints*/)
{
    auto ff = std::dynamic_pointer_cast<FFFrame>(frame);
    // Also catches frames that are not FFFrame objects, for which the cast gives null.
    if (!ff || !ff->Video() || ff->Video()->width <= 0 || ff->Video()->height <= 0 || !ff->Video()->data[0])
        return M_INVALIDARG;
    // Checked before the routing, so the multi writer's frames pass the same intake.
    if (FormatRefused(*ff))
        return M_FAIL;
    if (auto multi = Multi())
        return multi->Push(std::move(ff), waitMs);
    // A stream that is reconnecting drops what it is given (after its
    // encoders, when they stay): the program's stall check, not its refusal
    // limit, judges an outage.
    if (Reconnecting()) {
        ++overflows_;
        // The result is ignored: when no encoders stay, the queue refuses the frame, and it is
        // dropped and counted all the same.
        if (queue_.Size() < kFramesWhileLost)
            queue_.Push(std::move(ff), 0);
        return M_OK;
    }
    switch (queue_.Push(std::move(ff), waitMs)) {
    case EPushResult::Taken:
        ++framesIn_;
        return M_OK;
    case EPushResult::Full:
        ++overflows_;
        return M_FALSE;
    case EPushResult::Refused:
        // The output may have failed after the check above. OnOutputFailed sets the state before
        // it closes the queue, so such a refusal is recognised here and counts as a drop.
        if (Reconnecting()) {
            ++overflows_;
            return M_OK;
        }
        break;
    }
    return M_FAIL;
}

MResult FFWriter::SetAttribute(const std::string& name, const std::string& value)
{
    int count = 0;
    // A bad count fails this test and ends at the last return with M_INVALIDARG.
    if (name == "writer.buffers" && ParseCount(value, count)) {
        writerBuffers_ = count;
        queue_.SetCapacity(static_cast<size_t>(count));
        if (auto multi = Multi())
            multi->SetFrameBuffers(static_cast<size_t>(count));
        return M_OK;
    }
    // A writer of several destinations cuts its recordings where they stand;
    // any other is closed and opened again by its caller.
    if (name == "writer.new_file") {
        auto multi = Multi();
        return multi ? multi->SetAttribute(name, value) : M_INVALIDARG;
    }
    if (name == "video.buffers" && ParseCount(value, count)) {
        videoBuffers_ = count;
        return M_OK;
    }
    return M_INVALIDARG;
}

MResult FFWriter::GetAttribute(const std::string& name, std::string& value)
{
    // Answered before the multi writer is asked, because both take their frames through the same
    // intake_.
    if (name == "stat::breaks_in") {
        value = std::to_string(intake_.Breaks());
        return M_OK;
    }
    if (name == "writer.buffers" || name == "video.buffers") {
        value = std::to_string(name == "writer.buffers" ? writerBuffers_.load() : videoBuffers_.load());
        return M_OK;
    }
    if (auto multi = Multi()) {
        if (multi->GetAttribute(name, value))
            return M_OK;
        value.clear();
        return M_INVALIDARG;
    }
    // A name DestinationAttribute does not answer falls through to the chain below.
    if (name.rfind("stat::destination", 0) == 0 &&
        DestinationAttribute(tee_.Figures(StateName(), picturesWritten_), name, value))
        return M_OK;
    if (name == "stat::frames_in")
        value = std::to_string(framesIn_.load());
    else if (name == "stat::buffers_overflow")
        value = std::to_string(overflows_.load());
    else if (name == "stat::frames_dropped")
        value = std::to_string(picturesDropped_.load());
    else if (name == "stat::frames_out")
        value = std::to_string(picturesWritten_.load());
    else if (name == "stat::state")
        value = StateName();
    else if (name == "stat::buffered")
        value = std::to_string(queue_.Size());
    else if (name == "stat::error") {
        // The worker rewrites this string while callers read it, so it is copied under the lock.
        std::lock_guard lock(stateMutex_);
        value = cause_;
    } else if (name == "writer.destination") {
        std::lock_guard lock(stateMutex_);
        value = destination_;
    } else {
        value.clear();
        return M_INVALIDARG;
    }
    return M_OK;
}
