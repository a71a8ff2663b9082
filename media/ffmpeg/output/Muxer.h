// The container side of a writer's output: opens the destination (a connect for
// network outputs), takes the encoders' streams, interleaves their packets and
// finishes the file or stream. Every blocking call is bounded by a TIoGuard.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/common/TlsPeer.h"
#include "media/ffmpeg/output/OutputPlan.h"
#include "media/ffmpeg/output/RecordingFile.h"
#include "media/ffmpeg/output/WriterConfig.h"

// The deadline FFmpeg's interrupt callback checks: a network call that blocks
// past it returns an error instead of hanging the writer. One guard serves a
// writer for its whole life; another thread may end every wait at once (Stop).
class TIoGuard {
public:
    // Each blocking call sets its own budget; Stop caps them all.
    void BeginCall(std::chrono::milliseconds budget);
    void EndCall();
    void StopAt(std::chrono::steady_clock::time_point when);
    void Reset();
    bool Expired() const;

    static int Callback(void* guard);

private:
    static int64_t Now();
    std::atomic<int64_t> callUntil_{INT64_MAX};
    std::atomic<int64_t> stopAt_{INT64_MAX};
};

class FFMuxer {
public:
    explicit FFMuxer(TIoGuard& guard);
    ~FFMuxer();  // closes without finishing when Finish was not called
    FFMuxer(const FFMuxer&) = delete;
    FFMuxer& operator=(const FFMuxer&) = delete;

    // Makes the recording's file (see TRecordingFile: it takes its name once
    // it holds something playable) or connects to the server (within the
    // connect budget).
    int Open(const TOutputTarget& target, const TMuxerOptions& options, std::string& error);
    // What Open opened: the recording's file (its name once it has one, else
    // the name it is to get), or the stream URL. Any thread.
    std::string Destination() const;
    // Whether the recording's file has its name; true for anything else.
    bool Named() const;
    // After a failed send: a container that opens its outputs itself (HLS,
    // DASH, tee) holds buffers that only its trailer frees, so it gets its
    // trailer, bounded like any finish; any other is left as it is.
    void Abandon();
    // A stream for the encoder's packets; returns its index or an error.
    int AddStream(const AVCodecContext* encoder, std::string& error);
    // The same from a description of the encoder's stream (a writer of several
    // destinations shares its encoders and hands each muxer this).
    int AddStream(const AVCodecParameters* parameters, AVRational timeBase, AVRational frameRate,
                  std::string& error);
    // FFmpeg's tee muxer goes on without an output that fails (onfail=ignore)
    // and says so only in its messages: this hears which (from 0) and why, on
    // the thread that writes.
    using TTeeOutputLost = std::function<void(int output, const std::string& reason)>;
    void OnTeeOutputLost(TTeeOutputLost listener) { teeOutputLost_ = std::move(listener); }
    int WriteHeader(std::string& error);
    // Takes the packet's content (time stamps in the encoder's time base).
    int WritePacket(AVPacket* packet, int stream, AVRational encoderTimeBase, std::string& error);
    // Writes the trailer and closes the destination. A recording that never
    // came to hold a playable part goes too, here or whenever the muxer
    // closes: it never had a name.
    int Finish(std::string& error);
    bool HeaderWritten() const { return headerWritten_; }

    // Sets up the container for these encoders' streams in memory, without
    // touching the destination: what the muxer refuses shows here.
    static int Check(const TOutputTarget& target, const TMuxerOptions& options,
                     const std::vector<const AVCodecContext*>& encoders, std::string& error);

    static constexpr uint64_t kMinFreeBytes = 128 * 1024;  // below this a recording is not started
    static constexpr std::chrono::milliseconds kConnectBudget{3000};
    static constexpr std::chrono::milliseconds kWriteBudget{5000};
    static constexpr std::chrono::milliseconds kFinishBudget{1500};

private:
    void Close();
    void Bound(std::chrono::milliseconds budget);
    int CreateFile(std::string& error);
    std::string Where() const;
    bool Fragmented() const;
    void PublishWhenPlayable(bool video, bool finished);
    void NoteTeeLosses(const std::vector<std::string>& messages);

    TIoGuard& guard_;
    TOutputTarget target_;
    TTlsOpener tlsOpener_;  // before the context, which uses it to its end
    AvOutputContextPtr context_;
    AVDictionary* containerOptions_ = nullptr;  // FFmpeg takes and hands back what it leaves
    bool headerWritten_ = false;
    std::unique_ptr<TRecordingFile> file_;  // the recording this output makes, while it is open
    std::string shownPath_;                 // the file as asked for, for messages before it has a name
    bool fragmented_ = false;
    int64_t headerEnd_ = 0;                 // where the header ends in the file
    bool videoWritten_ = false;
    std::chrono::steady_clock::time_point nextPublish_{};
    std::string publishError_;              // logged once a file
    TTeeOutputLost teeOutputLost_;
};
