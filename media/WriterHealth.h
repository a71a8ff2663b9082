// What the writer says of its output, kept for the health file: its figures
// as the status thread last read them, whether a picture has gone out, and
// whether the output is lost or refusing, and why. Written by whichever thread
// opens the writer or reads it (the status thread every second); read by the
// health file. Each value is an atomic of its own: a reader may see one
// second's figures beside the next one's state, never a torn value.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "diagnostics/InstanceLog.h"
#include "media/MediaSdk.h"

struct TWriterFigures {
    int64_t framesIn = 0, breaks = 0, overflows = 0, buffered = 0;
    int reconnects = 0;            // times the output came back after it was lost
    bool firstFrameOut = false;    // a picture has reached the file or server
    bool failing = false;          // the output refuses: a configuration, a file, a disk
    bool reconnecting = false;     // a lost server, tried again every second
};

class TWriterHealth {
public:
    explicit TWriterHealth(ILog& log) : log_(log) {}

    // After each open: an output that refuses its configuration or its file
    // refuses every frame until the next open; its reason is known at once.
    void NoteOpenResult(const IMFWriterPtr& writer, MResult opened);
    // Why the last open was refused (the writer's own words); empty when it was not.
    std::string OpenRefusal() const;

    // The writer's figures and its "stat::state" and "stat::error", read every
    // status cycle. `closedByProgram`: the program has closed the output for a
    // cut or a restart, so a "closed" state is nothing to judge.
    void Read(IMNamedValues& values, bool closedByProgram);

    TWriterFigures Figures() const;

private:
    void NoteState(const std::string& state, const std::string& cause, bool closedByProgram);

    ILog& log_;
    mutable std::mutex refusalMutex_;
    std::string m_sOpenRefusal;    // under refusalMutex_
    std::atomic<int64_t> m_iStatFramesIn{0}, m_iStatBreaks{0}, m_iStatOverflows{0}, m_iStatBuffered{0};
    std::atomic<int> m_iReconnects{0};
    std::atomic<bool> m_bWriterDown{false};
    std::atomic<bool> m_bWriterReconnecting{false};
    std::atomic<bool> m_bWriterFailing{false};
    std::atomic<bool> m_bFirstFrameOut{false};
};
