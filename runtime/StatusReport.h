// What the other parts need of the status reporter: the status file and the
// health file written now, not at the next heartbeat.
#pragma once

#include <string>

class IStatusReport {
public:
    virtual ~IStatusReport() = default;
    // "OK" or "ERRO"; an "ERRO" is the word until the process is gone, and the
    // health file follows it at once.
    virtual void WriteStatusFile(const std::string& status) = 0;
    virtual void WriteHealthFile() = 0;
    // The last word of a process that ends itself: "ended" with the code.
    virtual void WriteEndedHealthFile(int exitCode) = 0;
    // A full restart: the gauges' baselines start again from 0.
    virtual void ZeroStatisticsBaselines() = 0;
};
