#include "media/ffmpeg/output/Writer.h"

#include <cstdlib>

#include "media/ffmpeg/common/LogOnce.h"
#include "media/ffmpeg/output/OutputPlan.h"
#include "media/ffmpeg/output/Outages.h"
#include "media/ffmpeg/output/WriterSession.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPopWait{250};
constexpr int kRemindEvery = 30;  // failed reconnects between two log lines

void LogIgnoredWordsOnce(const std::vector<std::string>& words)
{
    if (words.empty())
        return;
    std::string text;
    for (const auto& w : words)
        text += (text.empty() ? "" : " ") + w;
    MediaLogOnce("Writer: ignored words in the configuration (not name='value' pairs): " + text);
}

bool ParseCount(const std::string& text, int& value)
{
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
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
    if (!cause.empty())
        cause_ = cause;
    stateChanged_.notify_all();
}

std::string FFWriter::StateName() const
{
    if (formatRefused_)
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

void FFWriter::ExpectFormatCheck()
{
    std::lock_guard lock(checkMutex_);
    audioCheck_ = plan_->audio.codec ? AudioSettingsFor(*plan_) : TAudioEncoderSettings{};
    formatChecked_ = false;
    formatRefused_ = false;
}

bool FFWriter::FormatRefused(const FFFrame& frame)
{
    std::string error;
    {
        std::lock_guard lock(checkMutex_);
        if (formatChecked_)
            return formatRefused_;
        formatChecked_ = true;
        if (AudioConvertible(frame.Audio(), audioCheck_, error))
            return false;
        formatRefused_ = true;
    }
    error = "cannot encode the frames: " + error;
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

MResult FFWriter::OpenOutput(const std::string& destination, int /*flag*/, const std::string& config)
{
    std::lock_guard control(control_);
    CloseLocked();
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
    ExpectFormatCheck();

    auto session = std::make_unique<FFWriterSession>(*plan_, guard_, &picturesDropped_, &picturesWritten_);
    const auto now = Clock::now();
    if (session->Connect(error) >= 0) {
        where_ = LoggableDestination(session->Destination());
        {
            std::lock_guard lock(stateMutex_);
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
        downSince_ = NoteDestinationLost(outageKey_, now);
        nextAttempt_ = now + kRetryPeriod;
        failedAttempts_ = 1;
        SetState(EState::Reconnecting, error);
    } else {
        session.reset();
        plan_.reset();
        SetState(EState::Closed, error);
        MediaLog("Writer: " + error);
        return M_FAIL;
    }

    {
        std::lock_guard lock(stateMutex_);
        stopping_ = false;
    }
    ResetTiming();
    queue_.Clear();
    queue_.SetCapacity(static_cast<size_t>(writerBuffers_.load()));
    queue_.Accept(session_ != nullptr);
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
    if (!worker_.joinable())
        return;
    queue_.Accept(false);
    {
        std::lock_guard lock(stateMutex_);
        stopping_ = true;
        closeStarted_ = Clock::now();
        stateChanged_.notify_all();
    }
    if (IsNetwork())
        guard_.StopAt(closeStarted_ + kCloseBudget);
    queue_.Wake();
    worker_.join();
    queue_.Clear();
    session_.reset();
    plan_.reset();
    SetState(EState::Closed);
}

void FFWriter::Run()
{
    for (;;) {
        EState state;
        {
            std::unique_lock lock(stateMutex_);
            if (state_ == EState::Failed)
                stateChanged_.wait(lock, [this] { return stopping_; });
            if (stopping_)
                break;
            state = state_;
        }
        if (state == EState::Reconnecting) {
            TryReconnect();
        } else if (FFFramePtr frame = queue_.Pop(kPopWait)) {
            WriteOne(frame);
        }
    }
    FinishOutput();
}

void FFWriter::WriteOne(const FFFramePtr& frame)
{
    if (!session_)
        return;
    std::string error;
    if (session_->Write(*frame, error) < 0) {
        OnOutputFailed(error);
    } else {
        NoteDrops();
        NoteDestination();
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
        session_.reset();
        nextAttempt_ = Clock::now();
        downSince_ = NoteDestinationLost(outageKey_, nextAttempt_);
        failedAttempts_ = 0;
        SetState(EState::Reconnecting, cause);
        MediaLog("Writer: " + cause + "; reconnecting every second");
        return;
    }
    std::string ignored;
    session_->Finish(ignored);
    session_.reset();
    SetState(EState::Failed, cause);
    MediaLog("Writer: " + cause + "; frames are refused until the output is reopened");
}

void FFWriter::TryReconnect()
{
    {
        std::unique_lock lock(stateMutex_);
        stateChanged_.wait_until(lock, nextAttempt_, [this] { return stopping_; });
        if (stopping_)
            return;
    }
    const auto started = Clock::now();
    nextAttempt_ = started + kRetryPeriod;
    auto session = std::make_unique<FFWriterSession>(*plan_, guard_, &picturesDropped_, &picturesWritten_);
    std::string error;
    if (session->Connect(error) < 0) {
        if (++failedAttempts_ % kRemindEvery == 0)
            MediaLog("Writer: still down after " + Seconds(Clock::now() - downSince_) + " s: " + error);
        std::lock_guard lock(stateMutex_);
        cause_ = error;
        return;
    }
    session_ = std::move(session);
    ResetTiming();
    ClearCause();
    SetState(EState::Open);
    queue_.Accept(true);
    NoteBack();
}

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
    if (!session_)
        return;
    const auto drainUntil = closeStarted_ + kDrainBudget;
    while (session_ && Clock::now() < drainUntil) {
        FFFramePtr frame = queue_.Pop(std::chrono::milliseconds(0));
        if (!frame)
            break;
        WriteOne(frame);
    }
    if (size_t dropped = queue_.Clear())
        MediaLog("Writer: closing " + where_ + " dropped " + std::to_string(dropped) + " queued frames");
    if (!session_)
        return;
    std::string error;
    if (session_->Finish(error) < 0)
        MediaLog("Writer: " + error);
    NoteDestination();
    session_.reset();
}

void FFWriter::ResetTiming()
{
    std::lock_guard lock(timingMutex_);
    havePts_ = false;
}

void FFWriter::NoteTiming(const FFFrame& frame)
{
    const double rate = frame.Rate() > 0 ? frame.Rate() : 25.0;
    const double limitUs = 1.5 * 1e6 / rate;
    std::lock_guard lock(timingMutex_);
    if (havePts_ && static_cast<double>(frame.PtsUs() - lastPtsUs_) > limitUs)
        ++breaks_;
    lastPtsUs_ = frame.PtsUs();
    havePts_ = true;
}

MResult FFWriter::PushFrame(const IMFFramePtr& frame, int waitMs, const std::string& /*hints*/)
{
    auto ff = std::dynamic_pointer_cast<FFFrame>(frame);
    if (!ff || !ff->Video() || ff->Video()->width <= 0 || ff->Video()->height <= 0 || !ff->Video()->data[0])
        return M_INVALIDARG;
    NoteTiming(*ff);
    if (FormatRefused(*ff))
        return M_FAIL;
    // A stream that is reconnecting drops what it is given: the program's
    // stall check, not its refusal limit, judges an outage.
    if (Reconnecting()) {
        ++overflows_;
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
    if (name == "writer.buffers" && ParseCount(value, count)) {
        writerBuffers_ = count;
        queue_.SetCapacity(static_cast<size_t>(count));
        return M_OK;
    }
    if (name == "video.buffers" && ParseCount(value, count)) {
        videoBuffers_ = count;
        return M_OK;
    }
    return M_INVALIDARG;
}

MResult FFWriter::GetAttribute(const std::string& name, std::string& value)
{
    if (name == "stat::frames_in")
        value = std::to_string(framesIn_.load());
    else if (name == "stat::breaks_in")
        value = std::to_string(breaks_.load());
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
    else if (name == "writer.buffers")
        value = std::to_string(writerBuffers_.load());
    else if (name == "video.buffers")
        value = std::to_string(videoBuffers_.load());
    else if (name == "stat::error") {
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
