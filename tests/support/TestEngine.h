// A scriptable media engine registered under the real class identifiers, so the
// program can be driven through every path: frames on demand with flags,
// reads that fail, writers that refuse or stall, interfaces or classes missing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "media/MediaSdk.h"

class TTestFrame final : public IMFFrame {
public:
    explicit TTestFrame(uint32_t flags = 0) : flags_(flags) {}
    MResult ConvertFrame(const M_AV_PROPS& props, IMFFramePtr& out, const std::string& hints) override;
    MResult GetFrameInfo(M_FRAME_INFO& info) override;
    uint32_t Flags() const { return flags_; }
    M_AV_PROPS convertedTo{};

private:
    uint32_t flags_;
};

// What one read of the live input gives.
struct TReadStep {
    enum Kind { Frame, Nothing, Throw } kind = Frame;
    uint32_t flags = 0;
    std::string error;
    static TReadStep MakeFrame(uint32_t flags = 0) { return {Frame, flags, {}}; }
    static TReadStep MakeNothing() { return {Nothing, 0, {}}; }
    static TReadStep MakeThrow(std::string e) { return {Throw, 0, std::move(e)}; }
};

class TTestEngine;

class TTestWriter final : public IMFWriter, public IMNamedValues {
public:
    explicit TTestWriter(TTestEngine& engine, int serial) : engine_(engine), serial_(serial) {}
    MResult PushFrame(const IMFFramePtr& frame, int waitMs, const std::string& hints) override;
    MResult OpenOutput(const std::string& destination, int flag, const std::string& config) override;
    MResult CloseOutput(int flag) override;
    MResult SetAttribute(const std::string& name, const std::string& value) override;
    MResult GetAttribute(const std::string& name, std::string& value) override;

    int Serial() const { return serial_; }
    std::atomic<int> opens{0}, closes{0}, pushes{0}, accepted{0};
    std::atomic<bool> isOpen{false};   // an output opened and not closed since
    std::atomic<int64_t> framesIn{0};
    std::string lastDestination, lastConfig;
    std::map<std::string, std::string> attributes;
    std::mutex mutex;

private:
    TTestEngine& engine_;
    int serial_;
};

class TTestEngine {
public:
    // Registers the engine's classes; a class named in `missing` is left out.
    static TTestEngine& Install(const std::set<std::string>& missing = {});
    static TTestEngine& Instance();
    void Reset();

    // --- live input ---
    std::vector<std::string> sinks{"Test Pattern"};
    std::vector<std::string> extAudio{"Default"};
    // The system's names of the external audio entries (GetInputDevice), by index.
    std::vector<std::string> extAudioDevices;
    bool inputLacksProps = false;          // the input does not answer to IMProps
    std::set<std::string> refusedProps;    // SetProperty answers M_INVALIDARG
    void ScriptReads(const std::vector<TReadStep>& steps);
    void ScriptRead(TReadStep step, int count = 1);
    // What an unscripted read gives: a frame with these flags, or nothing.
    std::atomic<bool> framesWhenIdle{false};
    std::atomic<uint32_t> idleFlags{0};
    std::vector<std::pair<std::string, std::string>> Properties();
    std::vector<std::pair<int, int>> Selections();   // (category, index)
    std::atomic<int> closeInputs{0};
    std::atomic<int> reads{0};

    // --- writers ---
    // Result of PushFrame; a function of the writer and its push number.
    std::function<MResult(TTestWriter&, int)> pushResult;
    // Result of OpenOutput (M_OK when unset); runs with the writer's mutex held,
    // so it sets `attributes` directly (a refusal's "stat::error").
    std::function<MResult(TTestWriter&)> openResult;
    std::atomic<int> writerCreateFailures{0};   // the next N creations raise
    std::atomic<bool> countFrames{true};        // accepted pushes raise stat::frames_in
    std::atomic<int64_t> fixedFramesIn{-1};     // when >= 0, every writer reports this count
    std::vector<std::shared_ptr<TTestWriter>> Writers();
    // Runs inside the next CloseOutput of any writer, before it closes (one time).
    void HookNextClose(std::function<void()> hook)
    {
        std::lock_guard lock(mutex);
        closeHook_ = std::move(hook);
    }
    std::function<void()> TakeCloseHook()
    {
        std::lock_guard lock(mutex);
        return std::exchange(closeHook_, nullptr);
    }

    // --- preview ---
    std::atomic<int> previewPushes{0};
    std::vector<std::string> previewCalls;

    std::mutex mutex;

    // The engine's own state, shared with its objects.
    std::deque<TReadStep> script_;
    std::condition_variable scriptChanged_;
    std::vector<std::pair<std::string, std::string>> props_;
    std::vector<std::pair<int, int>> selections_;
    std::vector<std::shared_ptr<TTestWriter>> writers_;
    std::function<void()> closeHook_;
};
