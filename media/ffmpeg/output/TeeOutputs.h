// The outputs of FFmpeg's tee muxer (format='tee'), as the writer reports
// them. The muxer goes on without an output that fails when that output says
// onfail=ignore, and tries it again only when the writer's output is opened
// again (a new file, a restart); it says so only in its own messages. The
// writer logs the loss, and reports each output as a destination of its own
// (media/WriterDestinations.h), so the health file shows the dead one.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/WriterDestinations.h"

class TTeeOutputs {
public:
    // A new open: the outputs of the tee destination text, none for another.
    void Reset(const std::string& destination, bool tee);
    // A new session of the output: an output lost before may be written again.
    void NewSession();
    // The session has written: the outputs it has not lost are written again.
    // `written`: the pictures the writer has taken so far.
    void Written(int64_t written);
    // The muxer went on without output `output` (from 0).
    void Lost(int output, const std::string& reason, int64_t written);

    size_t Count() const;
    // Each output's figures, given the writer's own state.
    std::vector<TDestinationFigures> Figures(const std::string& writerState, int64_t written) const;

private:
    struct TOutput {
        std::string name;
        bool lost = false;
        bool lostThisSession = false;
        std::string error;
        int64_t sent = 0;        // before the present stretch
        int64_t dropped = 0;     // before the present stretch
        int64_t since = 0;       // the writer's count when the present stretch began
        std::chrono::steady_clock::time_point lostAt;
        int64_t reconnects = 0;
    };

    mutable std::mutex mutex_;
    std::vector<TOutput> outputs_;
    bool sessionWritten_ = false;
};
