// One opening of a writer's output: the connection or file, and the encoders
// that start with the first frame (its size and nominal rate fix the output's).
// Video time stamps count frames from 0 at a constant rate; audio counts samples.
// A reopened output is a new session, so it starts at 0 with a keyframe.
#pragma once

#include <memory>
#include <string>

#include "media/ffmpeg/output/EncoderAudio.h"
#include "media/ffmpeg/output/EncoderVideo.h"
#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/output/Muxer.h"
#include "media/ffmpeg/output/WriterPlan.h"

class FFWriterSession {
public:
    FFWriterSession(const TOutputPlan& plan, TIoGuard& guard);
    ~FFWriterSession();

    // Creates the file or connects (bounded by the connect budget).
    int Connect(std::string& error);
    // Encodes and sends one frame; the first opens the encoders and the container.
    int Write(const FFFrame& frame, std::string& error);
    // Flushes the encoders and finishes the container.
    int Finish(std::string& error);
    int64_t FramesWritten() const { return videoFrames_; }
    // The file or URL that Connect opened.
    std::string Destination() const { return muxer_.Destination(); }

private:
    int Start(const FFFrame& first, std::string& error);
    int WriteAudio(const AVFrame* samples, std::string& error);
    TPacketSink SinkFor(int stream, AVRational timeBase);

    const TOutputPlan& plan_;
    FFMuxer muxer_;
    std::unique_ptr<FFVideoEncoder> video_;
    std::unique_ptr<FFAudioEncoder> audio_;
    int videoStream_ = -1;
    int audioStream_ = -1;
    AVRational frameRate_{25, 1};
    int64_t videoFrames_ = 0;
    int64_t audioSamples_ = 0;  // at the encoder's rate
    std::string sinkError_;     // why the muxer refused the last packet
};

// The nominal rate as an exact fraction (29.97 -> 30000/1001); 25 when unusable.
AVRational FrameRateOf(double rate);
