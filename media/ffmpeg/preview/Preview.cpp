#include "media/ffmpeg/preview/Preview.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "media/ffmpeg/common/FFFrame.h"
#include "media/ffmpeg/preview/PreviewAudio.h"
#include "media/ffmpeg/preview/PreviewLevels.h"
#include "media/ffmpeg/preview/PreviewScaler.h"
#include "media/ffmpeg/preview/PreviewSurface.h"
#include "media/ffmpeg/preview/PreviewWindow.h"

// Shared with the calls queued to the UI thread, which may run after the
// preview object itself is gone.
struct FFPreview::State {
    std::atomic<bool> video{false};
    std::atomic<bool> audio{false};
    std::atomic<bool> overlayRms{false};
    std::atomic<bool> picturePending{false};
    std::atomic<int64_t> pictures{0};
    std::atomic<int64_t> dropped{0};
    std::atomic<bool> loggedForeignFrame{false};
    std::atomic<bool> loggedNoApplication{false};

    // Created and deleted on the UI thread only; read under the lock by pushers.
    std::mutex surfaceMutex;
    PreviewSurface* surface = nullptr;
    // The own window of a picture taken out of its host; UI thread only.
    QPointer<PreviewWindow> ownWindow;

    std::mutex scaleMutex;
    PreviewScaler scaler;
    std::string lastScaleError;  // under scaleMutex: each new failure is logged once

    PreviewAudio monitor;
};

namespace {

using StatePtr = std::shared_ptr<FFPreview::State>;

bool OnUiThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs `work` on the UI thread: at once when already there, else queued.
// False when there is no application to run it.
template <class Work>
bool RunOnUiThread(Work work)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (QThread::currentThread() == app->thread())
        work();
    else
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    return true;
}

void LogNoApplication(FFPreview::State& state)
{
    if (!state.loggedNoApplication.exchange(true))
        MediaLog("Preview: no Qt application is running; the preview shows nothing");
}

// UI thread.
void DropSurface(const StatePtr& state)
{
    PreviewSurface* surface = nullptr;
    {
        std::lock_guard lock(state->surfaceMutex);
        surface = state->surface;
        state->surface = nullptr;
        state->picturePending = false;
    }
    delete surface;
}

// UI thread.
void CloseOwnWindow(const StatePtr& state)
{
    delete state->ownWindow.data();
}

// UI thread.
void Detach(const StatePtr& state)
{
    DropSurface(state);
    CloseOwnWindow(state);
}

// UI thread: a surface drawing into the host.
void PlaceSurface(const StatePtr& state, QWidget* host)
{
    auto* surface = new PreviewSurface(host);
    std::weak_ptr<FFPreview::State> weak = state;
    // The host may delete the surface with itself; pushers must not find it then.
    surface->SetOnDestroyed([weak, surface] {
        if (auto alive = weak.lock()) {
            std::lock_guard lock(alive->surfaceMutex);
            if (alive->surface == surface) {
                alive->surface = nullptr;
                alive->picturePending = false;  // its queued picture goes with it
            }
        }
    });
    std::lock_guard lock(state->surfaceMutex);
    state->surface = surface;
    state->picturePending = false;
}

// UI thread.
MResult Attach(const StatePtr& state, MWindowHandle window)
{
    QWidget* host = QWidget::find(WId(window));
    if (!host) {
        MediaLog("Preview: no window with handle " + std::to_string(window));
        return M_INVALIDARG;
    }
    {
        // The same window again (its resize handler calls this): the surface follows it already.
        std::lock_guard lock(state->surfaceMutex);
        if (state->surface && state->surface->parentWidget() == host)
            return M_OK;
    }
    Detach(state);
    PlaceSurface(state, host);
    return M_OK;
}

// UI thread: the picture leaves its host for a window of its own.
void TakeOut(const StatePtr& state)
{
    if (!state->ownWindow) {
        DropSurface(state);
        state->ownWindow = new PreviewWindow;
        PlaceSurface(state, state->ownWindow);
    }
    state->ownWindow->show();
    state->ownWindow->raise();
}

// UI thread.
void ClearPicture(const StatePtr& state)
{
    PreviewSurface* surface = nullptr;
    {
        std::lock_guard lock(state->surfaceMutex);
        surface = state->surface;
    }
    if (surface)
        surface->Clear();
}

// UI thread.
void ApplyAudio(const StatePtr& state)
{
    if (state->audio)
        state->monitor.Start();
    else
        state->monitor.Stop();
}

// Sends the picture to the surface with a queued call; the caller holds surfaceMutex.
void PostPicture(const StatePtr& state, PreviewSurface* surface, QImage picture,
                 std::vector<float> levels)
{
    state->picturePending = true;
    std::weak_ptr<FFPreview::State> weak = state;
    // A surface deleted before this runs takes the queued call with it.
    QMetaObject::invokeMethod(
        surface,
        [weak, surface, picture = std::move(picture), levels = std::move(levels)] {
            if (auto alive = weak.lock())
                alive->picturePending = false;
            surface->ShowPicture(picture, levels);
        },
        Qt::QueuedConnection);
}

// Pushing thread: converts the picture when the screen can take one.
void ShowVideo(const StatePtr& state, const FFFrame& frame)
{
    const AVFrame* video = frame.Video();
    if (!video)
        return;
    if (state->picturePending) {
        ++state->dropped;
        return;
    }
    QSize box;
    {
        std::lock_guard lock(state->surfaceMutex);
        if (!state->surface || !state->surface->OnScreen())
            return;
        box = state->surface->BoxSize();
    }
    if (box.isEmpty())
        return;
    std::unique_lock scaleLock(state->scaleMutex, std::try_to_lock);
    if (!scaleLock.owns_lock()) {
        ++state->dropped;  // another pusher is converting; one picture at a time is enough
        return;
    }
    QImage picture;
    std::string error;
    if (!state->scaler.Convert(video, box, picture, error)) {
        if (error != state->lastScaleError)
            MediaLog("Preview: " + error);
        state->lastScaleError = error;
        return;
    }
    state->lastScaleError.clear();
    ++state->pictures;
    std::vector<float> levels;
    if (state->overlayRms)
        levels = AudioLevelsDb(frame.Audio());
    scaleLock.unlock();

    std::lock_guard lock(state->surfaceMutex);
    if (state->surface)
        PostPicture(state, state->surface, std::move(picture), std::move(levels));
}

bool ParseFlag(const std::string& text, bool& flag)
{
    QString value = QString::fromStdString(text).trimmed().toLower();
    if (value == "true" || value == "1") {
        flag = true;
        return true;
    }
    if (value == "false" || value == "0") {
        flag = false;
        return true;
    }
    return false;
}

} // namespace

FFPreview::FFPreview() : state_(std::make_shared<State>()) {}

FFPreview::~FFPreview()
{
    state_->video = false;
    state_->audio = false;
    StatePtr state = state_;
    RunOnUiThread([state] {
        Detach(state);
        state->monitor.Stop();
    });
}

MResult FFPreview::ShowPreview(const std::string&, bool audio, bool video)
{
    state_->video = video;
    bool audioChanged = state_->audio.exchange(audio) != audio;
    StatePtr state = state_;
    bool haveApplication = true;
    if (!video)
        haveApplication = RunOnUiThread([state] { ClearPicture(state); });
    if (audioChanged)
        haveApplication = RunOnUiThread([state] { ApplyAudio(state); });
    if (!haveApplication)
        LogNoApplication(*state_);
    return M_OK;
}

MResult FFPreview::SetPreviewWindow(const std::string&, MWindowHandle window)
{
    if (!QCoreApplication::instance()) {
        LogNoApplication(*state_);
        return M_FAIL;
    }
    StatePtr state = state_;
    if (!OnUiThread()) {
        RunOnUiThread([state, window] {
            if (window)
                Attach(state, window);
            else
                TakeOut(state);
        });
        return M_OK;
    }
    if (!window) {
        TakeOut(state);
        return M_OK;
    }
    return Attach(state, window);
}

MResult FFPreview::SetPreviewVolume(const std::string&, int index, double decibels)
{
    return state_->monitor.SetGainDb(index, decibels) ? M_OK : M_INVALIDARG;
}

MResult FFPreview::PushFrame(const IMFFramePtr& frame, int, const std::string&)
{
    if (!frame)
        return M_INVALIDARG;
    auto* engineFrame = dynamic_cast<FFFrame*>(frame.get());
    if (!engineFrame) {
        if (!state_->loggedForeignFrame.exchange(true))
            MediaLog("Preview: refused a frame that is not the FFmpeg engine's");
        return M_INVALIDARG;
    }
    if (state_->audio && state_->monitor.Playing())
        state_->monitor.Push(engineFrame->Audio());
    if (state_->video)
        ShowVideo(state_, *engineFrame);
    return M_OK;
}

MResult FFPreview::SetAttribute(const std::string& name, const std::string& value)
{
    if (name != "overlay_rms")
        return M_INVALIDARG;
    bool flag = false;
    if (!ParseFlag(value, flag))
        return M_INVALIDARG;
    state_->overlayRms = flag;
    return M_OK;
}

MResult FFPreview::GetAttribute(const std::string& name, std::string& value)
{
    if (name == "overlay_rms")
        value = state_->overlayRms ? "true" : "false";
    else if (name == "stat::pictures")
        value = std::to_string(state_->pictures.load());
    else if (name == "stat::dropped")
        value = std::to_string(state_->dropped.load());
    else
        return M_INVALIDARG;
    return M_OK;
}
