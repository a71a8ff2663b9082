// What the live input shows while its feed is gone: the no-signal picture (or
// black) with silence, flagged as made without signal.
#pragma once

#include <mutex>
#include <string>

#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/common/FormatGeometry.h"

class NoSignalPicture {
public:
    NoSignalPicture() = default;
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
    const AVFrame* ScaledPicture(const FrameGeometry& geometry);

    mutable std::mutex mutex_;
    AvFramePtr picture_;  // as decoded
    AvFramePtr scaled_;   // at the last geometry asked
};

// Decodes the first picture of an image file (JPEG, PNG, ...); null with
// `error` saying why.
AvFramePtr DecodePictureFile(const std::string& path, std::string& error);
