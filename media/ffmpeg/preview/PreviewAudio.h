// Audio monitoring: plays the frames' audio on the desktop's default output at
// the set volume, through Qt Multimedia where the build has it.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

// Interleaved stereo float samples between the pushing thread and the audio
// output. Bounded, dropping the oldest, so monitoring never lags far behind.
class MonitorQueue {
public:
    static constexpr int kChannels = 2;
    static constexpr size_t kMaxFrames = 48000 / 4;  // a quarter of a second at 48 kHz
    // Frames come in whole video frames (up to 42 ms at 23.98 fps) while the
    // output takes 20 ms at a time: this much is held before playing starts,
    // so the output does not run dry between two frames.
    static constexpr size_t kLeadFrames = 48000 * 60 / 1000;
    // Each time the queue runs dry the lead grows by half, up to this: a
    // machine that is late now and then gets a deeper queue, not a pause a time.
    static constexpr size_t kMaxLeadFrames = 48000 * 150 / 1000;

    void Append(const float* interleaved, size_t frames);
    // Takes up to `frames` sample frames; answers how many it took.
    size_t Take(float* interleaved, size_t frames);
    // Fills all `frames` for an output that must never be left without sound:
    // what the queue lacks is silence, and after running dry it gives silence
    // until the lead has built up again, so a late frame costs one pause
    // rather than a crackle on every frame.
    void TakeForOutput(float* interleaved, size_t frames);
    size_t Frames() const;
    // What must be queued before the output plays again.
    size_t Lead() const;
    void Clear();

private:
    size_t TakeLocked(float* interleaved, size_t frames);

    mutable std::mutex mutex_;
    std::deque<float> samples_;
    bool playing_ = false;  // the lead has built up since the queue last ran dry
    size_t lead_ = kLeadFrames;
};

class PreviewAudio {
public:
    static constexpr int kMaxChannels = 8;

    PreviewAudio();
    ~PreviewAudio();
    PreviewAudio(const PreviewAudio&) = delete;
    PreviewAudio& operator=(const PreviewAudio&) = delete;

    // UI thread. Where no output can be had, Start logs that once and plays nothing.
    void Start();
    void Stop();

    // Any thread.
    bool Playing() const { return playing_.load(); }
    void Push(const AVFrame* audio);
    // channel -1 is every channel; decibels are clamped to -30..0.
    bool SetGainDb(int channel, double decibels);
    double GainDb(int channel) const;

private:
    struct Output;
    std::unique_ptr<Output> output_;
    MonitorQueue queue_;
    std::array<std::atomic<double>, kMaxChannels> gainDb_{};
    std::atomic<bool> playing_{false};
    bool loggedUnavailable_ = false;
};
