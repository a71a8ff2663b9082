/*
 * Encodes once and hands the same packets to several destinations. Open plans and starts them,
 * then starts the worker thread; Push puts frames into queue_, and Run takes them out, opens the
 * encoders on the first one and feeds the packets to each destination through Offer. Close stops
 * the queue, and the worker then drains, flushes and finishes the destinations before it is
 * joined. slotsMutex_ guards slots_ for readers on other threads, stateMutex_ the stop flag,
 * causes and close time. An encoding failure ends work for all destinations until the next Open,
 * while one destination's failure leaves the others going.
 */
#include "media/ffmpeg/output/MultiWriter.h"

#include "diagnostics/DestinationText.h"
#include "diagnostics/SecretMask.h"
#include "media/ffmpeg/common/LogOnce.h"
#include "media/ffmpeg/output/DestinationSettings.h"

namespace {

using Clock = FFMultiWriter::Clock;

constexpr std::chrono::milliseconds kPopWait{250};

// A destination's container when its brackets name none (see MultiWriter.h).
std::string ContainerFor(const TDestinationSettings& settings, const std::string& configured)
{
    // These are treated as file containers: with 'mp4' configured a stream gets its scheme's
    // container, and with 'flv' configured a file gets mp4.
    const bool recordingContainer = configured == "mp4" || configured == "mov" || configured == "avi";
    if (!settings.format.empty())
        return settings.format;
    if (settings.stream)
        return recordingContainer ? std::string() : configured;  // empty: the scheme's
    return recordingContainer ? configured : "mp4";
}

AvCodecParametersPtr Describe(const AVCodecContext* encoder)
{
    // Null also stands for a failed allocation or copy, so the caller tells the cases apart by
    // whether it had an encoder.
    if (!encoder)
        return nullptr;
    AvCodecParametersPtr parameters(avcodec_parameters_alloc());
    if (parameters && avcodec_parameters_from_context(parameters.get(), encoder) < 0)
        parameters.reset();
    return parameters;
}

} // namespace

bool UsesSeveralDestinations(const std::string& destination, const std::string& config)
{
    if (!NamesSeveralDestinations(destination))
        return false;
    TWriterConfig parsed;
    std::string ignored;
    return !ParseWriterConfig(config, parsed, ignored) || parsed.format != "tee";
}

FFMultiWriter::FFMultiWriter(TFrameIntake& intake) : intake_(intake) {}

FFMultiWriter::~FFMultiWriter()
{
    // The worker must be joined before the members go; destroying a running std::thread ends the
    // process.
    Close();
}

// M_INVALIDARG means nothing was started: the configuration did not parse or no destination was
// usable. Otherwise the worker runs, even when M_FAIL says that no destination delivers or
// reconnects, and Close must end it.
MResult FFMultiWriter::Open(const std::string& destination, const std::string& config, size_t frameBuffers)
{
    // Ends an earlier output first, since its worker reads the slots and encoders replaced below.
    Close();
    where_ = MaskStreamSecrets(destination);
    TWriterConfig parsed;
    std::string error;
    if (!ParseWriterConfig(config, parsed, error)) {
        {
            std::lock_guard lock(stateMutex_);
            cause_ = error;
        }
        MediaLog("Writer: cannot open " + where_ + ": " + error);
        return M_INVALIDARG;
    }
    LogIgnoredWordsOnce(parsed.ignoredWords);

    std::vector<TSlot> slots;
    std::vector<TOutputPlan> plans;
    std::string firstRefusal;
    for (TDestinationSettings& settings : ParseDestinations(destination)) {
        TOutputPlan plan;
        if (settings.error.empty()) {
            TWriterConfig own = parsed;
            own.format = ContainerFor(settings, parsed.format);
            if (!BuildOutputPlan(settings.target, own, settings.options, plan, error))
                settings.error = settings.shown + ": " + error;
        }
        if (settings.abortAsked && settings.error.empty())
            MediaLogOnce("Writer: onfail='abort' of " + settings.shown +
                         " is not followed: each destination goes on alone and reconnects on its own");
        if (!settings.error.empty() && firstRefusal.empty())
            firstRefusal = settings.error;
        // Refused destinations keep an entry too, so plans[i] and slots[i] belong together.
        plans.push_back(std::move(plan));
        slots.push_back({std::move(settings), nullptr});
    }
    size_t usable = 0;
    for (const TSlot& slot : slots)
        usable += slot.settings.error.empty() ? 1 : 0;
    for (const TSlot& slot : slots)
        if (!slot.settings.error.empty())
            MediaLog("Writer: cannot open " + slot.settings.error +
                     (usable > 0 ? "; the other destinations go on without it" : ""));
    if (usable == 0) {
        {
            std::lock_guard lock(slotsMutex_);
            slots_ = std::move(slots);  // each one's refusal stays readable
        }
        std::lock_guard lock(stateMutex_);
        cause_ = firstRefusal;
        return M_INVALIDARG;
    }

    globalHeader_ = false;
    bool sharedTaken = false;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].settings.error.empty())
            continue;
        // The encoders are shared, so one container that wants global headers turns them on for
        // all.
        globalHeader_ = globalHeader_ || (plans[i].target.format->flags & AVFMT_GLOBALHEADER);
        if (!sharedTaken) {
            shared_ = plans[i];  // the encoders' settings are the same in every plan
            sharedTaken = true;
        }
        FFDestination::THooks hooks{[this] { WantKeyframe(); }, [this] { return GoingOn(); }};
        slots[i].destination = std::make_unique<FFDestination>(slots[i].settings, std::move(plans[i]), std::move(hooks));
    }
    // Without an audio codec the default settings go in, whose null codec means no sound to check.
    intake_.Expect(shared_.audio.codec ? AudioSettingsFor(shared_) : TAudioEncoderSettings{});
    intake_.ResetTiming();
    encoders_ = std::make_unique<FFWriterEncoders>();
    framesEncoded_ = 0;
    keyframeWanted_ = false;
    encodeFailed_ = false;
    {
        std::lock_guard lock(stateMutex_);
        stopping_ = false;
        cause_.clear();
        cutRefusal_.clear();
    }
    {
        std::lock_guard lock(slotsMutex_);
        slots_ = std::move(slots);
    }
    // Every destination tries at once; the open returns when each has had its first try.
    for (TSlot& slot : slots_)
        if (slot.destination)
            slot.destination->Start();
    // One deadline for all: three slow destinations cost one budget plus half a second together,
    // not three.
    const auto deadline = Clock::now() + FFMuxer::kConnectBudget + std::chrono::milliseconds(500);
    for (TSlot& slot : slots_)
        if (slot.destination)
            slot.destination->WaitFirstTry(deadline);

    queue_.Clear();
    queue_.SetCapacity(frameBuffers);
    queue_.Accept(true);
    open_ = true;
    // Started last, since Run uses the encoders, slots and flags set above without further
    // waiting.
    worker_ = std::thread(&FFMultiWriter::Run, this);
    return Whole() == EWhole::Failed ? M_FAIL : M_OK;
}

void FFMultiWriter::Close()
{
    if (!worker_.joinable())
        return;
    // Refusing new frames first gives the drain an end.
    queue_.Accept(false);
    {
        std::lock_guard lock(stateMutex_);
        stopping_ = true;
        // The drain budget counts from here, and each destination is told the same moment.
        closeStarted_ = Clock::now();
        stateChanged_.notify_all();
    }
    // Cuts short a Pop that may be waiting up to kPopWait.
    queue_.Wake();
    worker_.join();
    queue_.Clear();
    open_ = false;
}

void FFMultiWriter::Run()
{
    for (;;) {
        {
            std::unique_lock lock(stateMutex_);
            // After an encoding failure there is nothing to do until Close sets stopping_.
            if (encodeFailed_)
                stateChanged_.wait(lock, [this] { return stopping_; });
            if (stopping_)
                break;
        }
        if (FFFramePtr frame = queue_.Pop(kPopWait))
            Encode(*frame);
    }
    // What was taken before the close is still written, for a while.
    Clock::time_point drainUntil;
    {
        std::lock_guard lock(stateMutex_);
        drainUntil = closeStarted_ + kDrainBudget;
    }
    // A zero wait ends the drain at the first empty Pop; the time limit ends it when encoding is
    // too slow for the backlog.
    while (!encodeFailed_ && Clock::now() < drainUntil) {
        FFFramePtr frame = queue_.Pop(std::chrono::milliseconds(0));
        if (!frame)
            break;
        Encode(*frame);
    }
    if (size_t dropped = queue_.Clear())
        MediaLog("Writer: closing " + where_ + " dropped " + std::to_string(dropped) + " queued frames");
    std::string error;
    // Must come before FinishAll: flushing sends the last packets to the destinations through
    // Offer.
    if (encoders_->IsOpen() && !encodeFailed_ && encoders_->Flush(error) < 0)
        MediaLog("Writer: " + error);
    FinishAll();
}

void FFMultiWriter::FinishAll()
{
    Clock::time_point closeStarted;
    {
        std::lock_guard lock(stateMutex_);
        closeStarted = closeStarted_;
    }
    // Each finishes on its own thread at once; then all are waited for.
    for (TSlot& slot : slots_)
        if (slot.destination)
            slot.destination->Finish(closeStarted);
    for (TSlot& slot : slots_)
        if (slot.destination)
            slot.destination->Join();
}

// Runs on the first frame because the encoders are opened to suit it. A failure here goes through
// FailEncoding, so it is not tried again before the next Open.
bool FFMultiWriter::OpenEncoders(const FFFrame& first)
{
    std::string error;
    if (encoders_->Open(shared_, first, globalHeader_, error) < 0) {
        FailEncoding(error);
        return false;
    }
    const AVRational videoBase = encoders_->Video()->time_base;
    const AVRational audioBase = encoders_->Audio() ? encoders_->Audio()->time_base : AVRational{1, 1};
    encoders_->SetSinks(
        [this, videoBase](AvPacketPtr packet) {
            // One tick per picture: muxers need the duration of the last one.
            if (packet->duration <= 0)
                packet->duration = 1;
            Offer(*packet, true, videoBase);
            return 0;
        },
        [this, audioBase](AvPacketPtr packet) {
            Offer(*packet, false, audioBase);
            return 0;
        });
    auto layout = std::make_shared<TStreamLayout>();
    layout->video = Describe(encoders_->Video());
    layout->videoTimeBase = videoBase;
    layout->frameRate = encoders_->FrameRate();
    layout->audio = Describe(encoders_->Audio());
    layout->audioTimeBase = audioBase;
    layout->globalHeader = globalHeader_;
    // A null audio description is right without an audio encoder and a failure with one.
    if (!layout->video || (encoders_->Audio() && !layout->audio)) {
        FailEncoding("out of memory for the description of the encoders' streams");
        return false;
    }
    // Before the first Encode, so the layout is there when packets arrive.
    for (TSlot& slot : slots_)
        if (slot.destination)
            slot.destination->SetLayout(layout);
    return true;
}

void FFMultiWriter::Encode(const FFFrame& frame)
{
    if (!encoders_->IsOpen() && !OpenEncoders(frame))
        return;
    std::string error;
    // The exchange reads and clears the request in one step: several requests before this frame
    // give one keyframe, and one made later waits for the next frame.
    if (encoders_->Encode(frame, keyframeWanted_.exchange(false), error) < 0) {
        FailEncoding(error);
        return;
    }
    ++framesEncoded_;
}

// Runs on the worker without slotsMutex_, which works because Open replaces slots_ only after
// Close has joined the worker.
void FFMultiWriter::Offer(const AVPacket& packet, bool video, AVRational timeBase)
{
    for (TSlot& slot : slots_)
        if (slot.destination)
            slot.destination->Offer(packet, video, timeBase);
}

void FFMultiWriter::FailEncoding(const std::string& cause)
{
    {
        std::lock_guard lock(stateMutex_);
        cause_ = cause;
        encodeFailed_ = true;
        stateChanged_.notify_all();
    }
    // In this order: after a Clear alone, a frame could still slip in.
    queue_.Accept(false);
    queue_.Clear();
    MediaLog("Writer: " + cause + "; frames are refused until the output is reopened");
}

void FFMultiWriter::WantKeyframe()
{
    // The first picture is a keyframe anyway; a destination that joins later
    // should not wait for the next one of the group.
    if (framesEncoded_ > 0)
        keyframeWanted_ = true;
}

// Refused destinations count in the total: two delivering beside one refused gives '2 of 3
// destinations deliver'.
std::string FFMultiWriter::GoingOn() const
{
    std::lock_guard lock(slotsMutex_);
    size_t delivering = 0;
    for (const TSlot& slot : slots_)
        delivering += slot.destination && slot.destination->Delivering() ? 1 : 0;
    if (delivering == 0)
        return "no destination delivers";
    return std::to_string(delivering) + " of " + std::to_string(slots_.size()) + " destinations deliver";
}

// One delivering destination is enough. Failing that, one that reconnects keeps the whole from
// Failed; refused ones are skipped.
FFMultiWriter::EWhole FFMultiWriter::Whole() const
{
    std::lock_guard lock(slotsMutex_);
    bool reconnecting = false;
    for (const TSlot& slot : slots_) {
        if (!slot.destination)
            continue;
        if (slot.destination->Delivering())
            return EWhole::Delivering;
        reconnecting = reconnecting || slot.destination->Reconnecting();
    }
    return reconnecting ? EWhole::Reconnecting : EWhole::Failed;
}

std::string FFMultiWriter::Cause() const
{
    std::lock_guard lock(slotsMutex_);
    for (const TSlot& slot : slots_) {
        if (!slot.destination)
            continue;
        // An error of a destination that delivers again is passed over; the first other one in
        // slot order is reported.
        if (const std::string error = slot.destination->Error();
            !error.empty() && !slot.destination->Delivering())
            return error;
    }
    return {};
}

std::string FFMultiWriter::StateName() const
{
    // Comes before the closed test, so a failure is still shown after Close.
    if (intake_.Refused() || encodeFailed_)
        return "failed";
    if (!open_)
        return "closed";
    switch (Whole()) {
    case EWhole::Delivering: return "open";
    case EWhole::Reconnecting: return "reconnecting";
    case EWhole::Failed: break;
    }
    return "failed";
}

MResult FFMultiWriter::Push(FFFramePtr frame, int waitMs)
{
    if (!open_ || encodeFailed_)
        return M_FAIL;
    switch (Whole()) {
    case EWhole::Delivering: break;
    case EWhole::Reconnecting:
        // No destination delivers: the program's stall check judges the outage.
        ++overflows_;
        // The frame is discarded, yet the caller sees success; only the overflow count shows it.
        return M_OK;
    case EWhole::Failed: return M_FAIL;
    }
    switch (queue_.Push(std::move(frame), waitMs)) {
    case EPushResult::Taken: ++framesIn_; return M_OK;
    case EPushResult::Full: ++overflows_; return M_FALSE;
    case EPushResult::Refused: break;
    }
    return M_FAIL;
}

// Asks first and waits afterwards, so the recordings cut at about the same time. Returns M_OK even
// when a destination refuses; the reason is read back as writer.new_file.
MResult FFMultiWriter::CutRecordings()
{
    if (!open_)
        return M_INVALIDARG;
    // A ticket of 0 leaves a destination out of the wait. slotsMutex_ is released before waiting,
    // so state can be read meanwhile.
    std::vector<std::pair<FFDestination*, uint64_t>> asked;
    {
        std::lock_guard lock(slotsMutex_);
        for (TSlot& slot : slots_)
            if (slot.destination)
                if (const uint64_t ticket = slot.destination->AskCut())
                    asked.emplace_back(slot.destination.get(), ticket);
    }
    const auto deadline = Clock::now() + kCutWait;
    std::string refusal;
    for (auto [destination, ticket] : asked) {
        std::string why;
        if (!destination->WaitCut(ticket, deadline, why))
            why = "no picture came to begin the new file in " + destination->Shown() + "; it begins with the next";
        if (refusal.empty())
            refusal = why;
    }
    std::lock_guard lock(stateMutex_);
    cutRefusal_ = refusal;
    return M_OK;
}

MResult FFMultiWriter::SetAttribute(const std::string& name, const std::string& /*value*/)
{
    // The value is ignored; naming the attribute is the request.
    if (name == "writer.new_file")
        return CutRecordings();
    return M_INVALIDARG;
}

bool FFMultiWriter::GetAttribute(const std::string& name, std::string& value) const
{
    // Holds slotsMutex_ while add runs, so add must not call Whole, Cause, GoingOn or StateName,
    // which lock it too.
    auto each = [this](auto&& add) {
        std::lock_guard lock(slotsMutex_);
        for (const TSlot& slot : slots_)
            add(slot);
    };
    if (name == "stat::frames_in") {
        value = std::to_string(framesIn_.load());
    } else if (name == "stat::buffers_overflow") {
        value = std::to_string(overflows_.load());
    } else if (name == "stat::buffered") {
        value = std::to_string(queue_.Size());
    } else if (name == "stat::frames_dropped") {
        int64_t dropped = 0;
        each([&](const TSlot& s) { dropped += s.destination ? s.destination->PicturesDropped() : 0; });
        value = std::to_string(dropped);
    } else if (name == "stat::frames_out") {
        int64_t most = 0;
        // The furthest destination counts, not the sum: 100, 98 and 40 sent give 100.
        each([&](const TSlot& s) { most = std::max(most, s.destination ? s.destination->PicturesSent() : 0); });
        value = std::to_string(most);
    } else if (name == "stat::state") {
        value = StateName();
    } else if (name == "stat::error") {
        std::string cause;
        {
            // Copied out so stateMutex_ is free before StateName and Cause take slotsMutex_.
            std::lock_guard lock(stateMutex_);
            cause = cause_;
        }
        // A failure of the open or the encoders comes first; with one destination delivering the
        // text is empty, else the first destination's error is given.
        value = !cause.empty() ? cause : StateName() == "open" ? std::string() : Cause();
    } else if (name == "writer.destination") {
        std::string joined;
        each([&](const TSlot& s) {
            joined += (joined.empty() ? "" : "|") + (s.destination ? s.destination->Shown() : s.settings.shown);
        });
        value = joined;
    } else if (name == "writer.new_file") {
        std::lock_guard lock(stateMutex_);
        value = cutRefusal_;
    } else {
        std::vector<TDestinationFigures> figures;
        each([&](const TSlot& s) {
            if (s.destination) {
                figures.push_back(s.destination->Figures());
            } else {
                // A refused destination gets a failed entry so that the others keep their
                // positions.
                TDestinationFigures refused;
                refused.name = s.settings.shown;
                refused.state = kDestinationFailed;
                refused.error = s.settings.error;
                figures.push_back(refused);
            }
        });
        return DestinationAttribute(figures, name, value);
    }
    return true;
}
