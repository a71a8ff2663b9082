/*
 * Counts time stamp breaks for each frame and checks the sound format once per open, each under
 * its own mutex. Take returns the remembered verdict after the first check, so Expect must run
 * before a new output.
 */
#include "media/ffmpeg/output/FrameIntake.h"

void TFrameIntake::Expect(const TAudioEncoderSettings& audio)
{
    std::lock_guard lock(checkMutex_);
    audio_ = audio;
    checked_ = false;
    refused_ = false;
}

void TFrameIntake::ResetTiming()
{
    std::lock_guard lock(timingMutex_);
    havePts_ = false;
}

void TFrameIntake::NoteTiming(const FFFrame& frame)
{
    const double rate = frame.Rate() > 0 ? frame.Rate() : 25.0;
    // At 25 fps the limit is 60000 us; steps backwards are negative and never count.
    const double limitUs = 1.5 * 1e6 / rate;
    std::lock_guard lock(timingMutex_);
    if (havePts_ && static_cast<double>(frame.PtsUs() - lastPtsUs_) > limitUs)
        ++breaks_;
    lastPtsUs_ = frame.PtsUs();
    havePts_ = true;
}

bool TFrameIntake::Take(const FFFrame& frame, std::string& reason)
{
    NoteTiming(frame);
    std::lock_guard lock(checkMutex_);
    if (checked_)
        return !refused_;
    checked_ = true;
    if (AudioConvertible(frame.Audio(), audio_, reason))
        return true;
    reason = "cannot encode the frames: " + reason;
    refused_ = true;
    return false;
}
