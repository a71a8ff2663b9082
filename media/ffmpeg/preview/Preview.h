// The FFmpeg engine's preview: draws the frames pushed to it into a Qt widget
// and plays their audio at the set volume. With monitoring off it does no work.
#pragma once

#include <memory>
#include <string>

#include "media/MediaSdk.h"

class FFPreview final : public IMPreview, public IMFReceiver, public IMNamedValues {
public:
    FFPreview();
    ~FFPreview() override;
    FFPreview(const FFPreview&) = delete;
    FFPreview& operator=(const FFPreview&) = delete;

    // Window calls belong on the UI thread; from elsewhere they are handed to it.
    MResult ShowPreview(const std::string& channel, bool audio, bool video) override;
    // `window` is a Qt native window id (QWidget::winId()); 0 takes the picture
    // out into a resizable window of its own, which a real handle closes again.
    MResult SetPreviewWindow(const std::string& channel, MWindowHandle window) override;
    MResult SetPreviewVolume(const std::string& channel, int index, double decibels) override;

    // Any thread; never waits for the UI, whatever `waitMs` says. A frame that
    // comes while the last picture is still on its way to the screen is dropped.
    MResult PushFrame(const IMFFramePtr& frame, int waitMs, const std::string& hints) override;

    // "overlay_rms" ("true"/"false"): level bars over the picture.
    // Read-only counters: "stat::pictures" (pictures converted for the screen),
    // "stat::dropped" (frames skipped while a picture was pending).
    MResult SetAttribute(const std::string& name, const std::string& value) override;
    MResult GetAttribute(const std::string& name, std::string& value) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};
