#include "media/ffmpeg/input/LiveInput.h"

#include <algorithm>
#include <cmath>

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

FFLiveInput::FFLiveInput(const std::string& sinksFile)
    : ring_(std::make_shared<FrameRing>(LiveInputSettings{}.buffers)),
      target_(std::make_shared<TargetFormat>()),
      noSignal_(std::make_unique<NoSignalPicture>())
{
    SinksFile file = ReadSinksFile(sinksFile);
    sinks_ = ListSinks(file);
    audioInputs_ = ListAudioInputs(file);
}

FFLiveInput::~FFLiveInput()
{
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

MResult FFLiveInput::GetInputName(int category, int index, std::string& name)
{
    name.clear();
    const std::vector<SinkEntry>* list = category == kCategorySinks     ? &sinks_
                                         : category == kCategoryExtAudio ? &audioInputs_
                                                                         : nullptr;
    if (!list) {
        MediaLog("Live input: no input category " + std::to_string(category));
        return M_INVALIDARG;
    }
    if (index < 0 || index >= int(list->size())) {
        MediaLog("Live input: no input number " + std::to_string(index) + " in category " +
                 std::to_string(category));
        return M_INVALIDARG;
    }
    name = (*list)[index].name;
    return M_OK;
}

MResult FFLiveInput::SelectInput(int category, int index, const std::string&)
{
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
    ring_->Clear();
    if (!inNoSignal_)
        ring_->MarkFreshStart();
    return M_OK;
}

void FFLiveInput::StopSink()
{
    std::shared_ptr<FrameOutlet> outlet;
    std::shared_ptr<CaptureThread> sink;
    {
        std::lock_guard state(stateMutex_);
        outlet = std::move(outlet_);
        sink = std::move(sink_);
        demux_.reset();
        sinkSelected_ = false;
    }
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
        if (outlet_)
            outlet_->SetExtAudio(nullptr, {});
    }
    if (capture)
        capture->Stop(kStopLimit);
}

MResult FFLiveInput::SelectSink(int index)
{
    StopSink();
    ring_->Clear();
    ring_->Interrupt();
    // A selection made while the no-signal frames run (the program asks for
    // one after every fifty of them) must not break their pace: the run goes
    // on at the next tick instead of waiting for the new sink from scratch.
    const bool continuingNoSignal = inNoSignal_.load();
    if (!continuingNoSignal)
        ring_->MarkFreshStart();
    if (index < 0 || index >= int(sinks_.size())) {
        MediaLog("Live input: no sink number " + std::to_string(index) + " (" +
                 std::to_string(sinks_.size()) + " listed); nothing selected");
        return M_INVALIDARG;
    }
    LiveInputSettings settings;
    {
        std::lock_guard lock(settingsMutex_);
        settings = settings_;
    }
    ring_->SetCapacity(size_t(settings.buffers));
    auto outlet = std::make_shared<FrameOutlet>(ring_);
    const SinkEntry& entry = sinks_[index];
    std::shared_ptr<CaptureThread> sink;
    std::shared_ptr<DemuxCapture> demux;
    if (entry.kind == SinkKind::TestPattern) {
        sink = std::make_shared<TestPatternSource>(outlet, target_, clock_);
    } else {
        demux = std::make_shared<DemuxCapture>(entry, outlet, target_, clock_,
                                               settings.stabilizeFps);
        sink = demux;
    }
    {
        std::lock_guard state(stateMutex_);
        if (tap_)
            outlet->SetExtAudio(tap_, settings.extAudioChannels);
        outlet_ = outlet;
        sink_ = sink;
        demux_ = demux;
        sinkSelected_ = true;
    }
    if (!continuingNoSignal) {
        std::lock_guard read(readMutex_);
        noSignalRun_ = false;
    }
    sink->Start();
    return M_OK;
}

MResult FFLiveInput::SelectExtAudio(int index)
{
    StopExtAudio();
    if (index < 0 || index >= int(audioInputs_.size())) {
        MediaLog("Live input: no external audio device number " + std::to_string(index) +
                 " (" + std::to_string(audioInputs_.size()) + " listed); none selected");
        return M_INVALIDARG;
    }
    std::vector<int> channels;
    {
        std::lock_guard lock(settingsMutex_);
        channels = settings_.extAudioChannels;
    }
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

MResult FFLiveInput::SetProperty(const std::string& name, const std::string& value)
{
    LiveInputSettings settings;
    {
        std::lock_guard lock(settingsMutex_);
        settings = settings_;
    }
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
    } else if (name == "ext_audio.insert_to_channels") {
        std::lock_guard state(stateMutex_);
        if (outlet_ && tap_)
            outlet_->SetExtAudio(tap_, settings.extAudioChannels);
    }
    std::lock_guard lock(settingsMutex_);
    settings_ = settings;
    return M_OK;
}

// -------------------------------------------------------------- IMNamedValues

MResult FFLiveInput::SetAttribute(const std::string& name, const std::string& value)
{
    return SetProperty(name, value);
}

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
        value = std::to_string(noSignalFrames_.load());
    else if (name == "stat::no_signal")
        value = inNoSignal_.load() ? "1" : "0";
    else {
        std::lock_guard lock(settingsMutex_);
        if (!LiveInputPropertyText(settings_, name, value))
            return M_INVALIDARG;
    }
    return M_OK;
}

// ------------------------------------------------------------------ IMFSource

MResult FFLiveInput::ReadFrame(int waitMs, IMFFramePtr& frame, const std::string&)
{
    frame.reset();
    target_->Request(nullptr);
    FrameGeometry geometry = ResolveGeometry(ZeroAVProps(), CurrentSource());
    return Read(geometry, nullptr, waitMs, frame);
}

MResult FFLiveInput::ReadFrameAs(const M_AV_PROPS& props, int waitMs, IMFFramePtr& frame,
                                 const std::string&)
{
    frame.reset();
    target_->Request(&props);
    FrameGeometry geometry = ResolveGeometry(props, CurrentSource());
    if (!geometry.problem.empty())
        ReportProblem(geometry.problem);
    return Read(geometry, &props, waitMs, frame);
}

MResult FFLiveInput::Read(const FrameGeometry& geometry, const M_AV_PROPS* props, int waitMs,
                          IMFFramePtr& frame)
{
    const auto start = SteadyClock::now();
    const auto deadline =
        waitMs > 0    ? start + std::chrono::milliseconds(waitMs)
        : waitMs == 0 ? start + std::chrono::microseconds(FrameIntervalUs(geometry.rate))
                      : start + std::chrono::hours(24 * 365);
    const uint64_t epoch = ring_->Epoch();
    for (;;) {
        FFFramePtr real;
        if (ring_->TryPop(real)) {
            {
                std::lock_guard read(readMutex_);
                lastRealPtsUs_ = std::max(lastRealPtsUs_, real->PtsUs());
            }
            inNoSignal_ = false;
            if (FFFramePtr fitted = Fit(real, geometry, props)) {
                frame = fitted;
                return M_OK;
            }
            continue;
        }
        if (ring_->Epoch() != epoch)
            return M_FALSE;  // the input closed under the wait
        const auto now = SteadyClock::now();
        auto wakeAt = std::min(deadline, now + kLongestSingleWait);
        if (FFFramePtr made = NoSignalFrame(geometry, now, wakeAt)) {
            frame = made;
            return M_OK;
        }
        if (now >= deadline)
            return M_FALSE;
        ring_->WaitUntil(wakeAt, epoch);
    }
}

FFFramePtr FFLiveInput::NoSignalFrame(const FrameGeometry& geometry, SteadyClock::time_point now,
                                      SteadyClock::time_point& wakeAt)
{
    bool selected = false;
    {
        std::lock_guard state(stateMutex_);
        selected = sinkSelected_;
    }
    bool enabled = false;
    int maxWaitMs = 0;
    {
        std::lock_guard lock(settingsMutex_);
        enabled = settings_.noSignalEnabled;
        maxWaitMs = settings_.noSignalMaxWaitMs > 0 ? settings_.noSignalMaxWaitMs
                                                    : kDefaultNoSignalWaitMs;
    }
    std::lock_guard read(readMutex_);
    if (!selected || !enabled) {
        noSignalRun_ = false;
        return nullptr;
    }
    // The ring notes when the last real frame came (or the sink was selected).
    const auto silentSince = ring_->LastPush();
    const auto lostAt = silentSince + std::chrono::milliseconds(maxWaitMs);
    if (now < lostAt) {
        noSignalRun_ = false;
        wakeAt = std::min(wakeAt, lostAt);
        return nullptr;
    }
    const FrameRate rate = geometry.rate;
    const int64_t nowTick = FrameAtUs(MicrosecondsBetween(clock_.origin, now), rate);
    if (!noSignalRun_ || silentSince != silentSince_ || !(rate == noSignalRate_)) {
        if (!noSignalRun_ || silentSince != silentSince_)
            clock_.gapsFilled->fetch_add(1);  // the feed's next picture starts from now
        noSignalRun_ = true;
        silentSince_ = silentSince;
        noSignalRate_ = rate;
        noSignalTick_ = FrameAtUs(MicrosecondsBetween(clock_.origin, lostAt), rate);
        if (lastRealPtsUs_ >= 0)
            noSignalTick_ = std::max(noSignalTick_, FrameAtUs(lastRealPtsUs_, rate) + 1);
    }
    // A reader that was away does not get a burst to make up for it.
    noSignalTick_ = std::max(noSignalTick_, nowTick - FrameAtUs(1000000, rate));
    const auto due = clock_.origin + std::chrono::microseconds(FrameTimeUs(noSignalTick_, rate));
    if (now < due) {
        wakeAt = std::min(wakeAt, due);
        return nullptr;
    }
    FFFramePtr made = noSignal_->MakeFrame(geometry, noSignalTick_, FrameTimeUs(noSignalTick_, rate));
    if (!made)
        return nullptr;
    clock_.lastFilledUs->store(made->PtsUs());
    ++noSignalTick_;
    ++noSignalFrames_;
    inNoSignal_ = true;
    return made;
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
    const bool pictureFits = !video || (video->width == geometry.width &&
                                        video->height == geometry.height);
    const bool soundFits = !audio || audio->ch_layout.nb_channels == geometry.channels;
    if (pictureFits && soundFits)
        return frame;
    // Captured before the asked format changed: convert this one on its own.
    IMFFramePtr converted;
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
    return demux ? demux->Source() : SourceGeometry{};
}

void FFLiveInput::ReportProblem(const std::string& problem)
{
    std::lock_guard read(readMutex_);
    if (problem == lastProblem_)
        return;
    lastProblem_ = problem;
    MediaLog("Live input: asked format: " + problem);
}
