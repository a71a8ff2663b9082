/*
 * Acts as the media engine in tests: Install resets one shared TTestEngine and registers factories
 * for the objects that the program then asks for. A test queues read steps and sets hooks and
 * switches on that engine; the input, writers and preview consult them through their reference to
 * it and record what they were asked to do. Reads take steps in order from script_, waiting on
 * scriptChanged_, which ScriptReads signals. The engine's mutex guards the script and the recorded
 * lists, while the counters are atomics raised without it.
 */
#include "support/TestEngine.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

MResult TTestFrame::ConvertFrame(const M_AV_PROPS& props, IMFFramePtr& out, const std::string&)
{
    // The result is a new frame with the same flags and this one stays unchanged; convertedTo on
    // the new frame shows a test which format was asked for.
    auto frame = std::make_shared<TTestFrame>(flags_);
    frame->convertedTo = props;
    out = frame;
    return M_OK;
}

MResult TTestFrame::GetFrameInfo(M_FRAME_INFO& info)
{
    // Zeroed first, so the fields other than the flags read as 0 and not as whatever the caller's
    // struct held.
    std::memset(&info, 0, sizeof info);
    info.eFFlags = flags_;
    return M_OK;
}

namespace {

class TTestLiveInput final : public IMFDevice, public IMFSource {
public:
    explicit TTestLiveInput(TTestEngine& e) : engine_(e) {}

    MResult CountInputs(int category, int& count) override
    {
        std::lock_guard lock(engine_.mutex);
        count = static_cast<int>(List(category).size());
        return M_OK;
    }

    MResult GetInputName(int category, int index, std::string& name) override
    {
        std::lock_guard lock(engine_.mutex);
        const auto& list = List(category);
        if (index < 0 || index >= static_cast<int>(list.size()))
            return M_INVALIDARG;
        name = list[index];
        return M_OK;
    }

    MResult GetInputDevice(int category, int index, std::string& device) override
    {
        std::lock_guard lock(engine_.mutex);
        device.clear();
        if (index < 0 || index >= static_cast<int>(List(category).size()))
            return M_INVALIDARG;
        // A valid index without an entry in extAudioDevices still gives M_OK and an empty name:
        // with two extAudio entries and one device, index 1 succeeds and is empty.
        if (category == kCategoryExtAudio && index < static_cast<int>(engine_.extAudioDevices.size()))
            device = engine_.extAudioDevices[index];
        return M_OK;
    }

    MResult SelectInput(int category, int index, const std::string&) override
    {
        std::lock_guard lock(engine_.mutex);
        // Recorded without a range check, so a test also sees an index that the lists do not have.
        engine_.selections_.emplace_back(category, index);
        return M_OK;
    }

    MResult CloseInput() override
    {
        ++engine_.closeInputs;
        return M_OK;
    }

    MResult ReadFrame(int waitMs, IMFFramePtr& frame, const std::string&) override
    {
        return Read(waitMs, frame);
    }

    MResult ReadFrameAs(const M_AV_PROPS&, int waitMs, IMFFramePtr& frame, const std::string&) override
    {
        return Read(waitMs, frame);
    }

private:
    const std::vector<std::string>& List(int category) const
    {
        // Static because a reference is returned: an unknown category gets an empty list that
        // outlives the call, so its count is 0 and no index is in range. Callers hold the engine's
        // mutex while they use the reference.
        static const std::vector<std::string> none;
        if (category == kCategorySinks)
            return engine_.sinks;
        if (category == kCategoryExtAudio)
            return engine_.extAudio;
        return none;
    }

    // Like the real engine, a read never returns at once with nothing: it waits
    // for a scripted step up to the wait (a few milliseconds for 0).
    MResult Read(int waitMs, IMFFramePtr& frame)
    {
        // Counted before the wait, so the number rises as soon as a read begins, even while it is
        // still blocked.
        ++engine_.reads;
        frame.reset();
        int wait = waitMs > 0 ? waitMs : 5;
        std::unique_lock lock(engine_.mutex);
        // The predicate is tested before sleeping and after each wake-up, so steps queued earlier
        // are served at once and a spurious wake-up does not end the wait.
        bool scripted = engine_.scriptChanged_.wait_for(lock, std::chrono::milliseconds(wait),
                                                        [&] { return !engine_.script_.empty(); });
        if (!scripted) {
            // No step came during the whole wait. With framesWhenIdle set the read still gives a
            // frame, so an idle input yields about one frame per wait, 5 ms apart when waitMs is
            // 0.
            if (engine_.framesWhenIdle)
                frame = std::make_shared<TTestFrame>(engine_.idleFlags.load());
            return frame ? M_OK : M_FALSE;
        }
        // The step is copied before pop_front destroys it, and the lock is dropped before it is
        // acted on, so the frame is made or the error thrown without holding up other users of the
        // engine.
        TReadStep step = engine_.script_.front();
        engine_.script_.pop_front();
        lock.unlock();
        switch (step.kind) {
        case TReadStep::Frame:
            frame = std::make_shared<TTestFrame>(step.flags);
            return M_OK;
        case TReadStep::Nothing:
            return M_FALSE;
        case TReadStep::Throw:
            throw EMediaError(step.error);
        }
        return M_FALSE;
    }

    TTestEngine& engine_;
};

// Passes the device and source calls on to an inner TTestLiveInput and adds IMProps. It is a
// separate class so that an input without that interface can be handed out when inputLacksProps is
// set.
class TTestLiveInputWithProps final : public IMFDevice, public IMFSource, public IMProps {
public:
    explicit TTestLiveInputWithProps(TTestEngine& e) : inner_(e), engine_(e) {}
    MResult CountInputs(int c, int& n) override { return inner_.CountInputs(c, n); }
    MResult GetInputName(int c, int i, std::string& s) override { return inner_.GetInputName(c, i, s); }
    MResult GetInputDevice(int c, int i, std::string& s) override { return inner_.GetInputDevice(c, i, s); }
    MResult SelectInput(int c, int i, const std::string& o) override { return inner_.SelectInput(c, i, o); }
    MResult CloseInput() override { return inner_.CloseInput(); }
    MResult ReadFrame(int w, IMFFramePtr& f, const std::string& h) override { return inner_.ReadFrame(w, f, h); }
    MResult ReadFrameAs(const M_AV_PROPS& p, int w, IMFFramePtr& f, const std::string& h) override
    {
        return inner_.ReadFrameAs(p, w, f, h);
    }
    MResult SetProperty(const std::string& name, const std::string& value) override
    {
        std::lock_guard lock(engine_.mutex);
        // Refused names are not recorded, so Properties() lists only accepted settings, in call
        // order and with repeats kept.
        if (engine_.refusedProps.count(name))
            return M_INVALIDARG;
        engine_.props_.emplace_back(name, value);
        return M_OK;
    }

private:
    TTestLiveInput inner_;
    TTestEngine& engine_;
};

class TTestFactory final : public IMFFactory {
public:
    MResult CopyFrame(const IMFFramePtr& frame, int, IMFFramePtr& copy) override
    {
        // Shares the same frame and does not duplicate it; a null frame gives a null copy and
        // M_FALSE.
        copy = frame;
        return frame ? M_OK : M_FALSE;
    }
};

class TTestPreview final : public IMPreview, public IMFReceiver, public IMNamedValues {
public:
    explicit TTestPreview(TTestEngine& e) : engine_(e) {}
    MResult ShowPreview(const std::string&, bool audio, bool video) override
    {
        Record("ShowPreview " + std::to_string(audio) + " " + std::to_string(video));
        return M_OK;
    }
    MResult SetPreviewWindow(const std::string&, MWindowHandle window) override
    {
        // Only whether a window was given is kept, so a test can compare fixed text and need not
        // know the handle's value.
        Record(std::string("SetPreviewWindow ") + (window ? "panel" : "0"));
        return M_OK;
    }
    MResult SetPreviewVolume(const std::string&, int index, double db) override
    {
        // The cast drops the fraction towards zero: -6.5 is recorded as -6.
        Record("SetPreviewVolume " + std::to_string(index) + " " + std::to_string(static_cast<int>(db)));
        return M_OK;
    }
    MResult PushFrame(const IMFFramePtr&, int, const std::string&) override
    {
        ++engine_.previewPushes;
        return M_OK;
    }
    MResult SetAttribute(const std::string& name, const std::string& value) override
    {
        Record("SetAttribute " + name + "=" + value);
        return M_OK;
    }
    MResult GetAttribute(const std::string&, std::string& value) override
    {
        value.clear();
        return M_NOTIMPL;
    }

private:
    void Record(const std::string& call)
    {
        std::lock_guard lock(engine_.mutex);
        engine_.previewCalls.push_back(call);
    }
    TTestEngine& engine_;
};

} // namespace

MResult TTestWriter::PushFrame(const IMFFramePtr& frame, int, const std::string&)
{
    // The number is taken before the null check, so a null frame uses one up too: after a null
    // first push, pushResult sees the next one as number 2.
    int n = ++pushes;
    if (!frame)
        return M_INVALIDARG;
    MResult result = engine_.pushResult ? engine_.pushResult(*this, n) : M_OK;
    if (result == M_OK) {
        ++accepted;
        // With countFrames off, accepted still rises while the writer's own stat::frames_in stands
        // still.
        if (engine_.countFrames)
            ++framesIn;
    }
    return result;
}

MResult TTestWriter::OpenOutput(const std::string& destination, int, const std::string& config)
{
    std::lock_guard lock(mutex);
    ++opens;
    // Stored before the hook runs, so openResult can decide by destination or config, and both
    // stay readable after a refusal.
    lastDestination = destination;
    lastConfig = config;
    const MResult result = engine_.openResult ? engine_.openResult(*this) : M_OK;
    isOpen = result == M_OK;
    return result;
}

MResult TTestWriter::CloseOutput(int)
{
    // The hook runs with neither mutex taken here and isOpen still true, so it can stall the close
    // or use the engine. TakeCloseHook has already cleared it, so the next close does not run it
    // again.
    if (auto hook = engine_.TakeCloseHook())
        hook();
    ++closes;
    isOpen = false;
    return M_OK;
}

MResult TTestWriter::SetAttribute(const std::string& name, const std::string& value)
{
    std::lock_guard lock(mutex);
    attributes[name] = value;
    return M_OK;
}

MResult TTestWriter::GetAttribute(const std::string& name, std::string& value)
{
    std::lock_guard lock(mutex);
    auto it = attributes.find(name);
    const bool stored = it != attributes.end();
    const bool statistic = name.rfind("stat::", 0) == 0;
    // The order sets the precedence: fixedFramesIn overrides even a stored stat::frames_in, and a
    // stored value overrides the live counters. An unknown name under stat:: reads as "0", so it
    // still parses as a number, while other unknown names read as empty text.
    if (name == "stat::frames_in" && engine_.fixedFramesIn >= 0)
        value = std::to_string(engine_.fixedFramesIn.load());
    else if (stored)
        value = it->second;
    else if (name == "stat::frames_in" || name == "stat::frames_out")
        value = std::to_string(framesIn.load());
    else if (name == "stat::state")
        value = isOpen ? "open" : "closed";
    else
        value = statistic ? "0" : "";
    return M_OK;
}

TTestEngine& TTestEngine::Instance()
{
    // Built on first use and never replaced, so objects left over from an earlier test still refer
    // to a live engine after the next Install.
    static TTestEngine engine;
    return engine;
}

TTestEngine& TTestEngine::Install(const std::set<std::string>& missing)
{
    TTestEngine& e = Instance();
    e.Reset();
    ClearMediaClasses();
    auto add = [&](const char* clsid, MediaFactory f) {
        if (!missing.count(clsid))
            RegisterMediaClass(clsid, std::move(f));
    };
    add(CLSID_MFLive, [&e]() -> IMObjectPtr {
        // Read when an input is created, so changing inputLacksProps later affects only inputs
        // made after that.
        if (e.inputLacksProps)
            return std::make_shared<TTestLiveInput>(e);
        return std::make_shared<TTestLiveInputWithProps>(e);
    });
    add(CLSID_MFWriter, [&e]() -> IMObjectPtr {
        if (e.writerCreateFailures > 0) {
            --e.writerCreateFailures;
            throw EMediaError("writer creation failed");
        }
        // The size is read and the writer appended under one lock, so serials start at 1, follow
        // creation order and stay unique until Reset empties the list.
        std::lock_guard lock(e.mutex);
        auto w = std::make_shared<TTestWriter>(e, static_cast<int>(e.writers_.size()) + 1);
        // The engine keeps its own reference, so a test can inspect a writer after the program has
        // let go of it.
        e.writers_.push_back(w);
        return w;
    });
    add(CLSID_MFPreview, [&e]() -> IMObjectPtr { return std::make_shared<TTestPreview>(e); });
    add(CLSID_MFFactory, []() -> IMObjectPtr { return std::make_shared<TTestFactory>(); });
    return e;
}

void TTestEngine::Reset()
{
    // Puts the settings and records back to what the member initialisers give, so no script, hook
    // or count of one test reaches the next. A new member needs a line here as well.
    std::lock_guard lock(mutex);
    sinks = {"Test Pattern"};
    extAudio = {"Default"};
    extAudioDevices.clear();
    inputLacksProps = false;
    refusedProps.clear();
    script_.clear();
    framesWhenIdle = false;
    idleFlags = 0;
    props_.clear();
    selections_.clear();
    closeInputs = 0;
    reads = 0;
    pushResult = nullptr;
    openResult = nullptr;
    writerCreateFailures = 0;
    countFrames = true;
    fixedFramesIn = -1;
    writers_.clear();
    closeHook_ = nullptr;
    previewPushes = 0;
    previewCalls.clear();
}

void TTestEngine::ScriptReads(const std::vector<TReadStep>& steps)
{
    {
        std::lock_guard lock(mutex);
        script_.insert(script_.end(), steps.begin(), steps.end());
    }
    // Notified after the lock is released, so a woken read does not at once block on it.
    scriptChanged_.notify_all();
}

void TTestEngine::ScriptRead(TReadStep step, int count)
{
    ScriptReads(std::vector<TReadStep>(static_cast<size_t>(count), step));
}

std::vector<std::pair<std::string, std::string>> TTestEngine::Properties()
{
    // Returns a copy made under the lock, so the caller can go through it while other threads keep
    // adding.
    std::lock_guard lock(mutex);
    return props_;
}

std::vector<std::pair<int, int>> TTestEngine::Selections()
{
    std::lock_guard lock(mutex);
    return selections_;
}

std::vector<std::shared_ptr<TTestWriter>> TTestEngine::Writers()
{
    std::lock_guard lock(mutex);
    return writers_;
}
