// Picture and sound conversion to the engine's working formats (yuv420p video,
// fltp 48 kHz audio): scaler, deinterlacer, resampler and a sample queue that
// cuts a stream into per-frame chunks. The live input, the writer and the
// preview share them.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <string>
#include <vector>

#include "media/ffmpeg/common/AvError.h"
#include "media/ffmpeg/common/FFFrame.h"

struct SwsContext;
struct SwrContext;
struct AVAudioFifo;
struct AVFilterGraph;
struct AVFilterContext;


// New frames in the working formats, or null when out of memory.
AVFrame* AllocVideoFrame(int width, int height);
AVFrame* AllocAudioFrame(int channels, int samples);
void FillBlack(AVFrame* video);
void FillSilence(AVFrame* audio);

// Scales any picture to a yuv420p picture of the given size.
class VideoScaler {
public:
    VideoScaler() = default;
    ~VideoScaler();
    VideoScaler(const VideoScaler&) = delete;
    VideoScaler& operator=(const VideoScaler&) = delete;

    // Gives a new reference in *out; a picture that is already right is shared,
    // not copied. Returns 0 or a negative AVERROR, with `error` naming the step.
    int Scale(const AVFrame* in, int width, int height, AVFrame** out, std::string& error);

private:
    SwsContext* sws_ = nullptr;
};

// yadif between a buffer source and sink. It keeps one picture back to see the
// next one, so the first picture out comes with the second picture in.
class Deinterlacer {
public:
    Deinterlacer() = default;
    ~Deinterlacer();
    Deinterlacer(const Deinterlacer&) = delete;
    Deinterlacer& operator=(const Deinterlacer&) = delete;

    // onlyInterlaced: leave pictures that are not flagged interlaced as they are.
    // Appends zero or more new references to `ready`.
    int Push(const AVFrame* in, bool onlyInterlaced, std::vector<AVFrame*>& ready,
             std::string& error);
    // Gives out the picture held back (for a single picture, its deinterlaced form).
    int Flush(std::vector<AVFrame*>& ready, std::string& error);
    void Reset();

private:
    int Build(const AVFrame* in, bool onlyInterlaced, std::string& error);
    int Drain(std::vector<AVFrame*>& ready, std::string& error);

    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
    bool onlyInterlaced_ = false;
};

// Any sound to fltp 48 kHz with the wanted number of channels.
class AudioResampler {
public:
    AudioResampler() = default;
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    // *out gets a new frame, or null when the resampler holds everything back yet.
    int Convert(const AVFrame* in, int channels, AVFrame** out, std::string& error);
    void Reset();

private:
    SwrContext* swr_ = nullptr;
    int inFormat_ = -1;
    int inRate_ = 0;
    AVChannelLayout inLayout_{};
    int outChannels_ = 0;
};

// A queue of fltp samples that is filled by whatever chunk sizes a source
// delivers and read in the exact sizes of the frames.
class SampleQueue {
public:
    explicit SampleQueue(int channels = 2);
    ~SampleQueue();
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    int Channels() const { return channels_; }
    int Size() const;
    // Returns 0 or a negative AVERROR.
    int Write(const AVFrame* audio, int offset = 0);
    int WriteSilence(int samples);
    // Reads `samples` into planes starting at `offset` of a writable fltp frame;
    // gives back the number read (fewer when the queue holds fewer).
    int ReadInto(AVFrame* audio, int offset, int samples);
    void Drop(int samples);
    void Clear();

private:
    int channels_;
    AVAudioFifo* fifo_ = nullptr;
};
