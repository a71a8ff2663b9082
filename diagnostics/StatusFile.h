// The heartbeat file other programs read: Publisher<N>.dat in the per-user
// folder, seven CR LF lines, replaced whole at every write.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "diagnostics/Clock.h"
#include "diagnostics/DateTime.h"
#include "diagnostics/InstanceLog.h"

// What the lines after the time and the status word hold.
struct TStatusLines {
    uint64_t windowHandle = 0;
    std::string tipo;             // the destination type of the command line
    std::string timeOnAir;        // the window's time-on-air label
    int encodingLevel = 0;        // 1 good, 2 fair, 3 poor, 0 not yet measured
};

class TStatusFile {
public:
    TStatusFile(const int& instance, IClock& clock, ILog& log);

    // "OK" or "ERRO". Once "ERRO" is written it stays the word until the
    // process is gone. A failure is logged (" GST - Error: ") and dropped.
    void Write(const std::string& status, const TStatusLines& lines);
    bool ErrorWritten() const { return m_bStatusErro.load(); }

    // The file's own date form (line 1): yyyy-mm-dd hh:nn:ss.
    TFormatSettings m_oFmt;

private:
    const int& instance_;
    IClock& clock_;
    ILog& log_;
    // Taken before the word is chosen: a heartbeat "OK" prepared while an
    // error was being written must not land after it.
    std::mutex writeMutex_;
    std::atomic<bool> m_bStatusErro{false};
};
