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

// Prints the running publishers and then the gone ones, as a JSON array or as a table. ListCommand
// gathers both groups into one vector and hands it to PrintJson or PrintTable, which read the
// status file through ReadStatus and the health through HealthOf while printing each entry. Either
// reading may fail on its own: its fields then show null or a dash, and the entry is still listed.
// Captions go through DisplayCaption in both forms, so stream secrets are masked before they are
// printed.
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
    // A file with fewer than two lines counts as no status at all; a second line that is present
    // but empty gives an empty word instead.
    if (!std::getline(in, line))
        return std::nullopt;
    // The file is read in binary, so a CRLF line end leaves its '\r' on the word, where it would
    // spoil the table and any comparison in a script.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    TStatusSeen seen;
    seen.word = line.substr(0, 16);
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    // The file's time and the clock now are both wall time; if the clock was set back since the
    // write, the difference is negative and is shown as 0.
    seen.ageSeconds = std::max(0.0, std::chrono::duration<double>(std::chrono::system_clock::now() - written).count());
    return seen;
}

// A publisher as listed: running, or gone with the health it last gave.
struct TListed {
    TPublisherRecord record;
    bool gone = false;
};

// Its health file, or for one that is gone what GoneHealth makes of it.
bool HealthOf(const TListed& listed, THealthSample& health)
{
    // Only a running publisher can lack health here; for a gone one GoneHealth makes up a sample
    // when no file can be read, so the answer is true.
    if (!listed.gone)
        return ReadPublisherHealth(listed.record, health);
    health = GoneHealth(listed.record);
    return true;
}

void PrintJson(const std::vector<TListed>& publishers)
{
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < publishers.size(); ++i) {
        const TPublisherRecord& p = publishers[i].record;
        const auto status = ReadStatus(p.statusFile);
        out << (i ? ",\n " : "\n ") << "{\"instance\": " << p.instance << ", \"pid\": " << p.process.pid
            << ", \"handle\": " << p.handle << ", \"caption\": " << JsonQuoted(DisplayCaption(p.caption))
            << ", \"status\": " << (status ? JsonQuoted(status->word) : "null") << ", \"status_age\": ";
        // Rounded to tenths: 3.14159 becomes 31.4159, then 31, and prints as 3.1.
        if (status)
            out << std::round(status->ageSeconds * 10) / 10;
        else
            out << "null";
        THealthSample health;
        std::string healthJson = HealthOf(publishers[i], health) ? FormatHealthJson(health.health) : "null";
        // The formatted health may end in a newline, which would split the entry before its
        // closing brace; each publisher is to stay on one line.
        if (!healthJson.empty() && healthJson.back() == '\n')
            healthJson.pop_back();
        out << ", \"health\": " << healthJson << "}";
    }
    out << (publishers.empty() ? "]\n" : "\n]\n");
    std::fputs(out.str().c_str(), stdout);
}

// A publisher of several destinations: a line for each under its own, with
// its state and pictures in the publisher's columns.
void PrintDestinations(const THealth& health)
{
    for (const TDestinationHealth& d : health.destinations) {
        std::string figures = "drops " + std::to_string(d.drops) + ", reconnects " + std::to_string(d.reconnects);
        if (!d.lastError.empty())
            figures += ", last error: " + DisplayCaption(d.lastError);
        // The four empty strings fill the INSTANCE to AGE columns, so these widths must match
        // those in PrintTable. The state is cut to 13 characters to keep FRAMES aligned.
        std::printf("%-9s %-8s %-7s %-6s %-13s %-10s -> %s (%s)\n", "", "", "", "",
                    DisplayCaption(d.state).substr(0, 13).c_str(), std::to_string(d.framesSent).c_str(),
                    DisplayCaption(d.destination).c_str(), figures.c_str());
    }
}

void PrintTable(const std::vector<TListed>& publishers)
{
    std::printf("%-9s %-8s %-7s %-6s %-13s %-10s %s\n", "INSTANCE", "PID", "STATUS", "AGE", "STATE", "FRAMES",
                "CAPTION");
    for (const TListed& listed : publishers) {
        const TPublisherRecord& p = listed.record;
        const auto status = ReadStatus(p.statusFile);
        const std::string word = status ? DisplayCaption(status->word) : "-";
        const std::string age = status ? std::to_string(static_cast<long>(status->ageSeconds)) + "s" : "-";
        THealthSample health;
        const bool healthy = HealthOf(listed, health);
        const std::string state = healthy ? DisplayCaption(health.health.state).substr(0, 13) : "-";
        const std::string frames = healthy ? std::to_string(health.health.framesIn) : "-";
        std::printf("%-9d %-8d %-7s %-6s %-13s %-10s %s\n", p.instance, static_cast<int>(p.process.pid), word.c_str(),
                    age.c_str(), state.c_str(), frames.c_str(), DisplayCaption(p.caption).c_str());
        if (healthy)
            PrintDestinations(health.health);
    }
}

} // namespace

int ListCommand(bool json)
{
    std::vector<TPublisherRecord> running, gone;
    if (!RunningPublishers(running, &gone))
        return kExitNoPublisher;
    std::vector<TListed> publishers;
    // The records are moved out, so running and gone hold only emptied records after these loops;
    // use publishers from here on.
    for (TPublisherRecord& record : running)
        publishers.push_back({std::move(record), false});
    for (TPublisherRecord& record : gone)
        publishers.push_back({std::move(record), true});
    if (json)
        PrintJson(publishers);
    else
        PrintTable(publishers);
    // An empty list is also a success: it prints "[]" or the heading alone. Only a refused runtime
    // folder gives another status.
    return kExitDone;
}
