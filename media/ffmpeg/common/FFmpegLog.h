// FFmpeg's own messages (a refused connection, a certificate it does not
// trust) are written for a person at a terminal, URLs and keys included. The
// engine takes them over:
// - errors only, the level the engine sets;
// - one line each, without the context's address (new for every connection),
//   control characters replaced and secrets masked by the routine that masks
//   every log line;
// - to standard error (a service's journal), each distinct line at most once a
//   minute, with "(repeated N times)" when it comes back, like the log's
//   engine lines;
// - and to the thread that made the call while it listens (TFFmpegErrors), so
//   that a failure can name FFmpeg's reason in the log.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Sets FFmpeg's log callback; once, before FFmpeg is used.
void InstallFFmpegLog();

// Collects FFmpeg's error messages on this thread while it lives: the
// messages of one call, such as an open that failed.
class TFFmpegErrors {
public:
    TFFmpegErrors();
    ~TFFmpegErrors();
    TFFmpegErrors(const TFFmpegErrors&) = delete;
    TFFmpegErrors& operator=(const TFFmpegErrors&) = delete;

    // The messages of FFmpeg's part of that name (such as "tls"), oldest first, masked.
    std::vector<std::string> Of(const std::string& part) const;
    // Called by the log callback.
    void Note(const std::string& part, const std::string& message);

private:
    TFFmpegErrors* outer_;
    std::vector<std::pair<std::string, std::string>> messages_;
};
