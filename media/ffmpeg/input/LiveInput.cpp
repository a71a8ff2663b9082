/*
 * Serves a live input: the owner selects a sink and an external sound device, capture threads fill
 * a ring with frames, and Read takes them out or makes no-signal pictures when none come.
 * selectMutex_ covers a whole selection or close, including the wait for a thread to end;
 * stateMutex_ covers the pointers and settings and is held only briefly. Where both are needed,
 * selectMutex_ is taken first. The timeline decides when a no-signal picture is due.
 */
#include "media/ffmpeg/input/LiveInput.h"

#include <algorithm>
#include <cmath>

#include "media/ffmpeg/input/InputTimeline.h"
#include "media/ffmpeg/input/LiveInputCapture.h"
#include "media/ffmpeg/input/LiveInputExtAudio.h"
#include "media/ffmpeg/input/LiveInputRing.h"
#include "media/ffmpeg/input/LiveInputTarget.h"
#include "media/ffmpeg/input/NoSignal.h"
#include "media/ffmpeg/input/TestPattern.h"

namespace {

// CloseInput and SelectInput give a capture thread this long to end.
constexpr auto kStopLimit = std::chrono::milliseconds(900);
// A wait "until a frame comes" still looks up now and then, so a clock jump
// or a missed wake-up costs a second at most.
constexpr auto kLongestSingleWait = std::chrono::seconds(1);

int64_t MicrosecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

} // namespace

FFLiveInput::FFLiveInput() : FFLiveInput(SinksFilePath()) {}

// The timeline, ring and target are shared pointers because outlets and capture threads are given
// them as well. The sink and sound device lists are read once, here.
FFLiveInput::FFLiveInput(const std::string& sinksFile)
    : timeline_(std::make_shared<InputTimeline>()),
      ring_(std::make_shared<FrameRing>(LiveInputSettings{}.buffers)),
      target_(std::make_shared<TargetFormat>()),
      noSignal_(std::make_unique<NoSignalPicture>())
{
    SinksFile file = ReadSinksFile(sinksFile);
    sinks_ = ListSinks(file);
    audioInputs_ = ListAudioInputs(file);
}

FFLiveInput::~FFLiveInput()
{
    // Interrupts the ring before waiting for selectMutex_, so a reader waiting for a frame is not
    // held up by a selection in progress.
    ring_->Interrupt();
    std::lock_guard select(selectMutex_);
    StopSink();
    StopExtAudio();
}

// ------------------------------------------------------------------ IMFDevice

MResult FFLiveInput::CountInputs(int category, int& count)
{
    count = 0;
    if (category == kCategorySinks)
        count = int(sinks_.size());
    else if (category == kCategoryExtAudio)
        count = int(audioInputs_.size());
    else {
        MediaLog("Live input: no input category " + std::to_string(category));
        return M_INVALIDARG;
    }
    return M_OK;
}

// The pointer leads into a list filled by the constructor and read without a lock, so the lists
// must not change while the input is in use.
const SinkEntry* FFLiveInput::Entry(int category, int index) const
{
    const std::vector<SinkEntry>* list = category == kCategorySinks     ? &sinks_
                                         : category == kCategoryExtAudio ? &audioInputs_
                                                                         : nullptr;
    if (!list) {
        MediaLog("Live input: no input category " + std::to_string(category));
        return nullptr;
    }
    if (index < 0 || index >= int(list->size())) {
        MediaLog("Live input: no input number " + std::to_string(index) + " in category " +
                 std::to_string(category));
        return nullptr;
    }
    return &(*list)[index];
}

MResult FFLiveInput::GetInputName(int category, int index, std::string& name)
{
    name.clear();
    const SinkEntry* entry = Entry(category, index);
    if (!entry)
        return M_INVALIDARG;
    name = entry->name;
    return M_OK;
}

MResult FFLiveInput::GetInputDevice(int category, int index, std::string& device)
{
    device.clear();
    const SinkEntry* entry = Entry(category, index);
    if (!entry)
        return M_INVALIDARG;
    // Only a sound device's name: other entries' URLs may carry secrets.
    if (category == kCategoryExtAudio && (entry->format == "pulse" || entry->format == "alsa"))
        device = entry->url;
    // For other entries the call succeeds with an empty name.
    return M_OK;
}

MResult FFLiveInput::SelectInput(int category, int index, const std::string&)
{
    // Held through stop and start, so two selections cannot interleave and leave two sinks
    // running.
    std::lock_guard select(selectMutex_);
    if (category == kCategorySinks)
        return SelectSink(index);
    if (category == kCategoryExtAudio)
        return SelectExtAudio(index);
    MediaLog("Live input: no input category " + std::to_string(category));
    return M_INVALIDARG;
}

MResult FFLiveInput::CloseInput()
{
    ring_->Interrupt();
    std::lock_guard select(selectMutex_);
    StopSink();
    // Cleared after the sink has stopped, so frames it pushed while ending go too.
    ring_->Clear();
    timeline_->RestartWait();
    return M_OK;
}

// Takes the pointers out under stateMutex_ but closes and stops outside it. Stopping may take up
// to kStopLimit, and readers need that mutex for the settings and the current source in the
// meantime. With nothing selected it only tells the timeline so.
void FFLiveInput::StopSink()
{
    std::shared_ptr<FrameOutlet> outlet;
    std::shared_ptr<CaptureThread> sink;
    {
        std::lock_guard state(stateMutex_);
        outlet = std::move(outlet_);
        sink = std::move(sink_);
        demux_.reset();
    }
    timeline_->SetSinkSelected(false);
    if (outlet)
        outlet->Close();
    if (sink)
        sink->Stop(kStopLimit);
}

void FFLiveInput::StopExtAudio()
{
    std::shared_ptr<CaptureThread> capture;
    {
        std::lock_guard state(stateMutex_);
        capture = std::move(extAudio_);
        tap_.reset();
        // The outlet outlives the sound device, so it must let go of the tap before the capture
        // stops.
        if (outlet_)
            outlet_->SetExtAudio(nullptr, {});
    }
    if (capture)
        capture->Stop(kStopLimit);
}

// Replaces the running sink. The old one is stopped before the index is checked, so a bad number
// leaves nothing selected, and without a selected sink the timeline gives no no-signal ticks.
MResult FFLiveInput::SelectSink(int index)
{
    StopSink();
    ring_->Clear();
    ring_->Interrupt();
    // A selection made while the no-signal frames run (the program asks for
    // one after every fifty of them) leaves them running at their pace.
    timeline_->RestartWait();
    if (index < 0 || index >= int(sinks_.size())) {
        MediaLog("Live input: no sink number " + std::to_string(index) + " (" +
                 std::to_string(sinks_.size()) + " listed); nothing selected");
        return M_INVALIDARG;
    }
    const LiveInputSettings settings = Settings();
    ring_->SetCapacity(size_t(settings.buffers));
    auto outlet = std::make_shared<FrameOutlet>(ring_, timeline_);
    const SinkEntry& entry = sinks_[index];
    std::shared_ptr<CaptureThread> sink;
    std::shared_ptr<DemuxCapture> demux;
    if (entry.kind == SinkKind::TestPattern) {
        sink = std::make_shared<TestPatternSource>(outlet, target_);
    } else {
        // Kept under two pointers: sink_ to start and stop it like any other source, demux_ to ask
        // it for the source's geometry. For a test pattern demux_ stays null.
        demux = std::make_shared<DemuxCapture>(entry, outlet, target_, settings.stabilizeFps);
        sink = demux;
    }
    {
        // A sound device chosen earlier carries over to the new sink. The tap is attached and the
        // outlet published under one lock, so SetProperty sees both or neither.
        std::lock_guard state(stateMutex_);
        if (tap_)
            outlet->SetExtAudio(tap_, settings.extAudioChannels);
        outlet_ = outlet;
        sink_ = sink;
        demux_ = demux;
    }
    timeline_->SetSinkSelected(true);
    // Started last, when the outlet has its tap and the timeline knows a sink is selected.
    sink->Start();
    return M_OK;
}

// Works without a sink: the tap is kept in tap_, and SelectSink attaches it to the next outlet. As
// with sinks, a bad number still stops the device in use.
MResult FFLiveInput::SelectExtAudio(int index)
{
    StopExtAudio();
    if (index < 0 || index >= int(audioInputs_.size())) {
        MediaLog("Live input: no external audio device number " + std::to_string(index) +
                 " (" + std::to_string(audioInputs_.size()) + " listed); none selected");
        return M_INVALIDARG;
    }
    const std::vector<int> channels = Settings().extAudioChannels;
    auto tap = std::make_shared<AudioTap>();
    auto capture = std::make_shared<ExtAudioCapture>(audioInputs_[index], tap);
    {
        std::lock_guard state(stateMutex_);
        tap_ = tap;
        extAudio_ = capture;
        if (outlet_)
            outlet_->SetExtAudio(tap, channels);
    }
    capture->Start();
    return M_OK;
}

// -------------------------------------------------------------------- IMProps

LiveInputSettings FFLiveInput::Settings() const
{
    std::lock_guard state(stateMutex_);
    return settings_;
}

// Changes a copy of the settings and stores it at the end, so a refused value or a no-signal
// picture that cannot be loaded leaves settings_ as it was.
MResult FFLiveInput::SetProperty(const std::string& name, const std::string& value)
{
    LiveInputSettings settings = Settings();
    std::string error;
    MResult result = ApplyLiveInputProperty(settings, name, value, error);
    if (result != M_OK) {
        MediaLog("Live input: " + error);
        return result;
    }
    if (name == "no_signal.picture") {
        if (value.empty()) {
            noSignal_->Clear();
        } else if (!noSignal_->Load(value, error)) {
            MediaLog("Live input: no-signal picture '" + value + "' not used: " + error);
            return M_INVALIDARG;
        }
    } else if (name == "input.buffers") {
        ring_->SetCapacity(size_t(settings.buffers));
    }
    // Passed on after any accepted property. A wait of 0 or less means the default, not an
    // immediate loss of signal.
    timeline_->SetNoSignal(settings.noSignalEnabled, settings.noSignalMaxWaitMs > 0
                                                         ? settings.noSignalMaxWaitMs
                                                         : kDefaultNoSignalWaitMs);
    std::lock_guard state(stateMutex_);
    if (name == "ext_audio.insert_to_channels" && outlet_ && tap_)
        outlet_->SetExtAudio(tap_, settings.extAudioChannels);
    settings_ = settings;
    return M_OK;
}

// -------------------------------------------------------------- IMNamedValues

MResult FFLiveInput::SetAttribute(const std::string& name, const std::string& value)
{
    return SetProperty(name, value);
}

// The stat:: names are counted live from the ring and timeline; any other name is looked up among
// the properties, and an unknown one gives M_INVALIDARG.
MResult FFLiveInput::GetAttribute(const std::string& name, std::string& value)
{
    value.clear();
    if (name == "stat::frames_in")
        value = std::to_string(ring_->Pushed());
    else if (name == "stat::buffers_overflow")
        value = std::to_string(ring_->Overflows());
    else if (name == "stat::buffered")
        value = std::to_string(ring_->Size());
    else if (name == "stat::no_signal_frames")
        value = std::to_string(timeline_->NoSignalPictures());
    else if (name == "stat::no_signal")
        value = timeline_->InNoSignal() ? "1" : "0";
    else if (!LiveInputPropertyText(Settings(), name, value))
        return M_INVALIDARG;
    return M_OK;
}

// ------------------------------------------------------------------ IMFSource

MResult FFLiveInput::ReadFrame(int waitMs, IMFFramePtr& frame, const std::string&)
{
    frame.reset();
    // No format is asked for, so the capture side gets no target, and Fit later lets frames
    // through as they are.
    target_->Request(nullptr);
    FrameGeometry geometry = ResolveGeometry(ZeroAVProps(), CurrentSource());
    return Read(geometry, nullptr, waitMs, frame);
}

MResult FFLiveInput::ReadFrameAs(const M_AV_PROPS& props, int waitMs, IMFFramePtr& frame,
                                 const std::string&)
{
    frame.reset();
    // Tells the capture side first, so that coming frames are made in this format; those already
    // in the ring are left to Fit.
    target_->Request(&props);
    FrameGeometry geometry = ResolveGeometry(props, CurrentSource());
    if (!geometry.problem.empty())
        ReportProblem(geometry.problem);
    return Read(geometry, &props, waitMs, frame);
}

// Each round tries a real frame, then a no-signal one, then sleeps until something may have
// changed. M_FALSE means that no frame came in time or that the input was closed or reselected
// during the wait.
MResult FFLiveInput::Read(const FrameGeometry& geometry, const M_AV_PROPS* props, int waitMs,
                          IMFFramePtr& frame)
{
    const auto start = SteadyClock::now();
    // A wait of 0 still allows one frame interval, 40 ms at 25 frames a second. A negative wait is
    // meant as endless and gets a year.
    const auto deadline =
        waitMs > 0    ? start + std::chrono::milliseconds(waitMs)
        : waitMs == 0 ? start + std::chrono::microseconds(FrameIntervalUs(geometry.rate))
                      : start + std::chrono::hours(24 * 365);
    // Read once before the loop and passed to each wait, so an interruption between the check and
    // the sleep is not missed.
    const uint64_t epoch = ring_->Epoch();
    for (;;) {
        FFFramePtr real;
        if (ring_->TryPop(real)) {
            if (FFFramePtr fitted = Fit(real, geometry, props)) {
                frame = fitted;
                return M_OK;
            }
            // A frame that does not fit is dropped and the next one tried at once, without looking
            // at the deadline.
            continue;
        }
        if (ring_->Epoch() != epoch)
            return M_FALSE;  // the input closed under the wait
        const auto now = SteadyClock::now();
        auto wakeAt = std::min(deadline, now + kLongestSingleWait);
        // Asked before the deadline is checked, so a no-signal picture due at this moment is still
        // given on an expired wait. wakeAt may come back earlier.
        if (FFFramePtr made = NoSignalFrame(geometry, now, wakeAt)) {
            frame = made;
            return M_OK;
        }
        if (now >= deadline)
            return M_FALSE;
        ring_->WaitUntil(wakeAt, epoch);
    }
}

// Moves between two clocks, the reader's steady clock and the timeline's own, by carrying only
// differences across. With wakeAt 1 s ahead and the timeline at 5000000, wakeUs is 6000000; a tick
// due at 5030000 lowers it, and wakeAt becomes 30 ms from now.
FFFramePtr FFLiveInput::NoSignalFrame(const FrameGeometry& geometry, SteadyClock::time_point now,
                                      SteadyClock::time_point& wakeAt)
{
    const int64_t nowUs = timeline_->NowUs();
    int64_t wakeUs = nowUs + MicrosecondsBetween(now, wakeAt);
    const std::optional<int64_t> tick = timeline_->TakeNoSignalTick(geometry.rate, wakeUs);
    wakeAt = now + std::chrono::microseconds(wakeUs - nowUs);
    if (!tick)
        return nullptr;
    return noSignal_->MakeFrame(geometry, *tick, FrameTimeUs(*tick, geometry.rate));
}

FFFramePtr FFLiveInput::Fit(FFFramePtr frame, const FrameGeometry& geometry,
                            const M_AV_PROPS* props)
{
    if (!props)
        return frame;
    // Made at another rate before the capture thread saw the new request:
    // its duration and sound are wrong for this stream, and a frame at the
    // asked rate follows within an interval.
    if (std::fabs(frame->Rate() - geometry.rate.Value()) > 1e-9)
        return nullptr;
    const AVFrame* video = frame->Video();
    const AVFrame* audio = frame->Audio();
    // A frame without a picture or without sound counts as fitting in that part, so it is not
    // converted for something it lacks.
    const bool pictureFits = !video || (video->width == geometry.width &&
                                        video->height == geometry.height);
    const bool soundFits = !audio || audio->ch_layout.nb_channels == geometry.channels;
    if (pictureFits && soundFits)
        return frame;
    // Captured before the asked format changed: convert this one on its own.
    IMFFramePtr converted;
    // Null makes Read drop the frame and go on to the next.
    if (frame->ConvertFrame(*props, converted, "") != M_OK)
        return nullptr;
    return std::dynamic_pointer_cast<FFFrame>(converted);
}

SourceGeometry FFLiveInput::CurrentSource() const
{
    std::shared_ptr<DemuxCapture> demux;
    {
        std::lock_guard state(stateMutex_);
        demux = demux_;
    }
    // Asked outside the lock; the copied pointer keeps the capture alive even if StopSink lets go
    // of it meanwhile. Without a demuxed sink the geometry is the default one.
    return demux ? demux->Source() : SourceGeometry{};
}

void FFLiveInput::ReportProblem(const std::string& problem)
{
    {
        std::lock_guard state(stateMutex_);
        // The problem is found anew on each read, so only a change is logged: A, A, B, A gives
        // three lines.
        if (problem == lastProblem_)
            return;
        lastProblem_ = problem;
    }
    MediaLog("Live input: asked format: " + problem);
}
