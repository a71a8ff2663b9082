// airlume-ctl list: who runs, and how its status file last spoke.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "tools/Ctl.h"

namespace {

struct TStatusSeen {
    std::string word;          // the status file's second line: "OK", "ERRO", ...
    double ageSeconds = 0;     // since the file was last written
};

std::optional<TStatusSeen> ReadStatus(const std::string& path)
{
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);  // the time it was written, in the user's format
    if (!std::getline(in, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    TStatusSeen seen;
    seen.word = line.substr(0, 16);
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    seen.ageSeconds = std::max(0.0, std::chrono::duration<double>(std::chrono::system_clock::now() - written).count());
    return seen;
}

void PrintJson(const std::vector<TPublisherRecord>& publishers)
{
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < publishers.size(); ++i) {
        const TPublisherRecord& p = publishers[i];
        const auto status = ReadStatus(p.statusFile);
        out << (i ? ",\n " : "\n ") << "{\"instance\": " << p.instance << ", \"pid\": " << p.process.pid
            << ", \"handle\": " << p.handle << ", \"caption\": " << JsonQuoted(DisplayCaption(p.caption))
            << ", \"status\": " << (status ? JsonQuoted(status->word) : "null") << ", \"status_age\": ";
        if (status)
            out << std::round(status->ageSeconds * 10) / 10;
        else
            out << "null";
        THealthSample health;
        std::string healthJson = ReadPublisherHealth(p, health) ? FormatHealthJson(health.health) : "null";
        if (!healthJson.empty() && healthJson.back() == '\n')
            healthJson.pop_back();
        out << ", \"health\": " << healthJson << "}";
    }
    out << (publishers.empty() ? "]\n" : "\n]\n");
    std::fputs(out.str().c_str(), stdout);
}

void PrintTable(const std::vector<TPublisherRecord>& publishers)
{
    std::printf("%-9s %-8s %-7s %-6s %-13s %-10s %s\n", "INSTANCE", "PID", "STATUS", "AGE", "STATE", "FRAMES",
                "CAPTION");
    for (const TPublisherRecord& p : publishers) {
        const auto status = ReadStatus(p.statusFile);
        const std::string word = status ? DisplayCaption(status->word) : "-";
        const std::string age = status ? std::to_string(static_cast<long>(status->ageSeconds)) + "s" : "-";
        THealthSample health;
        const bool healthy = ReadPublisherHealth(p, health);
        const std::string state = healthy ? DisplayCaption(health.health.state).substr(0, 13) : "-";
        const std::string frames = healthy ? std::to_string(health.health.framesIn) : "-";
        std::printf("%-9d %-8d %-7s %-6s %-13s %-10s %s\n", p.instance, static_cast<int>(p.process.pid), word.c_str(),
                    age.c_str(), state.c_str(), frames.c_str(), DisplayCaption(p.caption).c_str());
    }
}

} // namespace

int ListCommand(bool json)
{
    std::vector<TPublisherRecord> publishers;
    if (!RunningPublishers(publishers))
        return kExitNoPublisher;
    if (json)
        PrintJson(publishers);
    else
        PrintTable(publishers);
    return kExitDone;
}
