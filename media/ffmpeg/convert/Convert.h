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
#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/convert/PictureScaler.h"
#include "media/ffmpeg/convert/SoundResampler.h"


// New frames in the working formats, or null when out of memory.
AvFramePtr AllocVideoFrame(int width, int height);
AvFramePtr AllocAudioFrame(int channels, int samples);
void FillBlack(AVFrame* video);
void FillSilence(AVFrame* audio);

// Scales any picture to a yuv420p picture of the given size.
class VideoScaler {
public:
    // Gives a new reference in `out`; a picture that is already right is
    // shared, not copied. Returns 0 or a negative AVERROR, with `error` naming
    // the step.
    int Scale(const AVFrame* in, int width, int height, AvFramePtr& out, std::string& error);

private:
    PictureScaler scaler_;
};

// yadif between a buffer source and sink. It keeps one picture back to see the
// next one, so the first picture out comes with the second picture in.
class Deinterlacer {
public:
    // onlyInterlaced: leave pictures that are not flagged interlaced as they are.
    // Appends zero or more new references to `ready`.
    int Push(const AVFrame* in, bool onlyInterlaced, std::vector<AvFramePtr>& ready,
             std::string& error);
    // Gives out the picture held back (for a single picture, its deinterlaced form).
    int Flush(std::vector<AvFramePtr>& ready, std::string& error);
    void Reset();

private:
    int Build(const AVFrame* in, bool onlyInterlaced, std::string& error);
    int Drain(std::vector<AvFramePtr>& ready, std::string& error);

    AvFilterGraphPtr graph_;
    AVFilterContext* source_ = nullptr;  // owned by graph_
    AVFilterContext* sink_ = nullptr;    // owned by graph_
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
    bool onlyInterlaced_ = false;
};

// Any sound to fltp 48 kHz with the wanted number of channels.
class AudioResampler {
public:
    // `out` gets a new frame, or null when the resampler holds everything back yet.
    int Convert(const AVFrame* in, int channels, AvFramePtr& out, std::string& error);
    void Reset() { resampler_.Reset(); }

private:
    SoundResampler resampler_;
};

// A queue of fltp samples that is filled by whatever chunk sizes a source
// delivers and read in the exact sizes of the frames.
class SampleQueue {
public:
    explicit SampleQueue(int channels = 2);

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
    AvAudioFifoPtr fifo_;
};
