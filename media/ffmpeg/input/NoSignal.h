// What the live input shows while its feed is gone: the no-signal picture (or
// black) with silence, flagged as made without signal.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <mutex>
#include <string>

#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/common/FormatGeometry.h"

class NoSignalPicture {
public:
    NoSignalPicture() = default;
    ~NoSignalPicture();
    NoSignalPicture(const NoSignalPicture&) = delete;
    NoSignalPicture& operator=(const NoSignalPicture&) = delete;

    // Decodes the picture file. On failure the picture shown stays as it was
    // and `error` says why.
    bool Load(const std::string& path, std::string& error);
    void Clear();
    bool HasPicture() const;

    // Frame `index` of the rate's grid: all no-signal frames of one geometry
    // share one picture buffer; the sound is silence of the frame's duration.
    FFFramePtr MakeFrame(const FrameGeometry& geometry, int64_t index, int64_t ptsUs);

private:
    AVFrame* ScaledPicture(const FrameGeometry& geometry);

    mutable std::mutex mutex_;
    AVFrame* picture_ = nullptr;  // as decoded
    AVFrame* scaled_ = nullptr;   // at the last geometry asked
};

// Decodes the first picture of an image file (JPEG, PNG, ...).
int DecodePictureFile(const std::string& path, AVFrame** picture, std::string& error);
