#include "media/ffmpeg/input/LiveInputThread.h"

#include "media/MediaSdk.h"

CaptureThread::CaptureThread(std::string name) : name_(std::move(name)) {}

CaptureThread::~CaptureThread()
{
    // Stop() leaves nothing joinable; this only guards an owner that forgot it.
    if (thread_.joinable())
        thread_.detach();
}

void CaptureThread::Start()
{
    thread_ = std::thread([self = shared_from_this()] {
        self->Run();
        std::lock_guard lock(self->mutex_);
        self->finished_ = true;
        self->wake_.notify_all();
    });
}

void CaptureThread::Stop(std::chrono::milliseconds limit)
{
    {
        std::unique_lock lock(mutex_);
        stop_ = true;
        wake_.notify_all();
        if (!thread_.joinable())
            return;
        if (!wake_.wait_for(lock, limit, [this] { return finished_; })) {
            MediaLog("Live input '" + name_ + "': capture thread did not stop in time; left to end on its own");
            thread_.detach();
            return;
        }
    }
    thread_.join();
}

bool CaptureThread::SleepUntil(SteadyClock::time_point until)
{
    std::unique_lock lock(mutex_);
    return !wake_.wait_until(lock, until, [this] { return stop_.load(); });
}

SteadyClock::time_point Pacer::Due(int64_t sourceUs)
{
    auto now = SteadyClock::now();
    auto due = anchorWall_ + std::chrono::microseconds(sourceUs - anchorSourceUs_);
    // A jump in the timestamps (a loop, a cut) or a reader that fell far
    // behind starts a new stretch from now.
    if (!anchored_ || due > now + std::chrono::seconds(1) || due < now - std::chrono::seconds(1)) {
        anchored_ = true;
        anchorSourceUs_ = sourceUs;
        anchorWall_ = now;
        return now;
    }
    return due;
}
