// The encoders of a writer's output, or of every destination of a writer of
// several: opened by the first frame (its size and nominal rate fix the
// output's). Video time stamps count frames from 0 at a constant rate, audio
// counts samples; a frame without usable sound gets silence, so the streams
// stay together. Packets go to the sinks given.
#pragma once

#include <memory>
#include <string>

#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/output/EncoderAudio.h"
#include "media/ffmpeg/output/EncoderVideo.h"
#include "media/ffmpeg/output/OutputPlan.h"

class FFWriterEncoders {
public:
    // Opens the video encoder, then the audio encoder when the plan has one,
    // with headers out of band when `globalHeader` (the container wants them so).
    int Open(const TOutputPlan& plan, const FFFrame& first, bool globalHeader, std::string& error);
    bool IsOpen() const { return video_ != nullptr; }
    // Where the packets go; set before the first Encode.
    void SetSinks(TPacketSink video, TPacketSink audio);

    // Encodes the frame's picture and its sound; `keyframe` asks for a
    // picture that decodes on its own.
    int Encode(const FFFrame& frame, bool keyframe, std::string& error);
    // Sends what the encoders still hold.
    int Flush(std::string& error);

    const AVCodecContext* Video() const { return video_ ? video_->Context() : nullptr; }
    const AVCodecContext* Audio() const { return audio_ ? audio_->Context() : nullptr; }
    AVRational FrameRate() const { return frameRate_; }
    int64_t Frames() const { return videoFrames_; }

private:
    int WriteAudio(const AVFrame* samples, std::string& error);

    std::unique_ptr<FFVideoEncoder> video_;
    std::unique_ptr<FFAudioEncoder> audio_;
    TPacketSink videoSink_;
    TPacketSink audioSink_;
    AVRational frameRate_{25, 1};
    int64_t videoFrames_ = 0;
    int64_t audioSamples_ = 0;  // at the encoder's rate
};

// The nominal rate as an exact fraction (29.97 -> 30000/1001); 25 when unusable.
AVRational FrameRateOf(double rate);
