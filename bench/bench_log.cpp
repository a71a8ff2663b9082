// Cost of one log entry as the log grows. An entry reads the live log and
// writes it anew beside it; a log past 1 MiB moves whole to a dated archive
// first, so the cost stops growing at that size whatever the history.
//
//   bench_log --benchmark_repetitions=3
//   TMPDIR=/dev/shm bench_log     (the same on a tmpfs: no disk under it)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "diagnostics/Log.h"
#include "diagnostics/Utilitario.h"
#include "support/TempDir.h"

namespace {

const char* const kMessage = "Internet/Network connection drop detected!";

// A log of about the given size, made of well-formed entries.
std::string LogOfSize(size_t bytes)
{
    const std::string entry = std::string(65, '-') + "\r\n" +
                              "[13/12/2026-10:00:00] Executando..: Writer restarted (soft), frames 123456\r\n";
    std::string content;
    while (content.size() < bytes)
        content += (content.empty() ? "" : "\r\n") + entry;
    return content;
}

class TBenchHome {
public:
    // TMPDIR picks the file system to measure on (a disk, a tmpfs).
    TBenchHome()
    {
        setenv("XDG_CONFIG_HOME", folder_.File("config").c_str(), 1);
        SetExecutablePathForTests(folder_.File("bin/airlume"));
    }
    ~TBenchHome() { SetExecutablePathForTests(""); }

    // The archives beside the log, which a real installation keeps.
    int Archives() const
    {
        int n = 0;
        for (const auto& item : std::filesystem::directory_iterator(folder_.File("config/airlume")))
            n += item.path().filename().string().rfind("airlume7-", 0) == 0;
        return n;
    }

    void RemoveArchives() const
    {
        for (const auto& item : std::filesystem::directory_iterator(folder_.File("config/airlume")))
            if (item.path().filename().string().rfind("airlume7-", 0) == 0)
                std::filesystem::remove(item.path());
    }

private:
    TTempDir folder_{"airlume-bench-log"};
};

void WriteLog(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// One entry into a live log of the given size (never past the archive limit
// here), put back to that size after every entry.
void BM_EntryIntoALogOfSize(benchmark::State& state)
{
    TBenchHome home;
    const std::string path = LogFilePath("7");
    const std::string start = LogOfSize(static_cast<size_t>(state.range(0)));
    WriteLog(path, start);
    for (auto _ : state) {
        GravaLog(kMessage, ".LOG", "7");
        state.PauseTiming();
        WriteLog(path, start);
        state.ResumeTiming();
    }
    state.counters["log_bytes"] = static_cast<double>(start.size());
}

BENCHMARK(BM_EntryIntoALogOfSize)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Entries after 100 MiB of history written through the log writer itself:
// the history lies in archives, the live log is somewhere below 1 MiB.
void BM_EntryAfter100MiBOfHistory(benchmark::State& state)
{
    TBenchHome home;
    const std::string bulky(16 << 10, 'h');
    for (size_t written = 0; written < (100u << 20); written += bulky.size())
        GravaLog(bulky, ".LOG", "7");
    for (auto _ : state)
        GravaLog(kMessage, ".LOG", "7");
    state.counters["archives"] = home.Archives();
}

BENCHMARK(BM_EntryAfter100MiBOfHistory)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

// The first entry into a 100 MiB log left by a writer that never archived:
// the whole file moves aside, nothing of it is read.
void BM_FirstEntryIntoAnUnarchived100MiBLog(benchmark::State& state)
{
    TBenchHome home;
    const std::string path = LogFilePath("7");
    const std::string start = LogOfSize(100u << 20);
    for (auto _ : state) {
        state.PauseTiming();
        home.RemoveArchives();
        WriteLog(path, start);
        state.ResumeTiming();
        GravaLog(kMessage, ".LOG", "7");
    }
}

BENCHMARK(BM_FirstEntryIntoAnUnarchived100MiBLog)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
