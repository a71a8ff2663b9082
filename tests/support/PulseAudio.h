// A real PulseAudio server for tests: one daemon with a null sink, run as a
// child process from a configuration of its own in a temporary folder, with
// its own runtime folder, socket, state and client configuration, so nothing
// of the caller's (a desktop's sound server, ~/.config/pulse) is used or
// touched. What is played to the sink comes out of its monitor source.
//
//   TPulseAudio pulse;
//   AIRLUME_REQUIRE(pulse.Start(), pulse.LastError());
//   pulse.UseInThisProcess();           // Qt Multimedia, libavdevice's pulse
//   TChildProcess rec;
//   pulse.RecordMonitor(rec, dir.File("out.f32"), 2.0);
//   ... play ...
//   TSound sound = ReadSound(dir.File("out.f32"));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

class TPulseAudio {
public:
    // Every recording and tone the fixture makes is 48 kHz stereo float.
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;

    TPulseAudio();
    ~TPulseAudio();  // stops the daemon
    TPulseAudio(const TPulseAudio&) = delete;
    TPulseAudio& operator=(const TPulseAudio&) = delete;

    // Starts the daemon and waits until it answers a client. False (with the
    // reason in LastError) when pulseaudio or pactl is missing or it does not come up.
    bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void Stop();
    bool Running() { return daemon_.Running(); }
    const std::string& LastError() const { return lastError_; }

    // The null sink, the default output; its monitor is the default source.
    std::string SinkName() const { return "airlume_test"; }
    std::string SinkDescription() const { return "Airlume Test Output"; }
    std::string MonitorName() const { return SinkName() + ".monitor"; }
    // What PulseAudio calls the monitor in its device list.
    std::string MonitorDescription() const { return "Monitor of " + SinkDescription(); }

    // "NAME=value" entries that point a client at this server and nowhere else.
    std::vector<std::string> ClientEnv() const;
    // Sets ClientEnv() in this process's environment (before its first client connects).
    void UseInThisProcess() const;

    // Starts ffmpeg recording `seconds` of the monitor as raw 48 kHz stereo
    // float into `path`; it ends by itself (wait with WaitForEnd).
    bool RecordMonitor(TChildProcess& recorder, const std::string& path, double seconds) const;
    // Starts ffmpeg playing a sine tone of `hertz` at `amplitude` to the null
    // sink in real time until stopped.
    bool PlayTone(TChildProcess& player, double hertz, double amplitude) const;
    // Runs pactl with the arguments; its standard output, empty on failure.
    std::string Pactl(const std::vector<std::string>& args) const;

private:
    bool WriteConfig();
    // The null sink's latency as pactl reports it; -1 when unknown.
    int64_t SinkLatencyUs() const;
    std::string SocketPath() const { return dir_.File("run/native"); }

    TTempDir dir_{"airlume-pulse"};
    TChildProcess daemon_;
    TChildProcess anchor_;  // keeps the null sink at a sound card's latency
    std::string lastError_;
};

// Waits until the child has ended by itself, running `whileWaiting` (a Qt
// event pump, say) every few milliseconds; false at the time-out.
bool WaitForEnd(TChildProcess& child, std::chrono::milliseconds timeout,
                const std::function<void()>& whileWaiting = {});
