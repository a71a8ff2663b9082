// Cost of one log entry as the log grows: each entry reads the whole file and
// writes it anew beside it, so the cost follows the size of the file.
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

namespace {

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
    TBenchHome()
    {
        // TMPDIR picks the file system to measure on (a disk, a tmpfs).
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/airlume-bench-log-XXXXXX";
        if (mkdtemp(pattern.data()))
            folder_ = pattern;
        setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
        SetExecutablePathForTests(folder_ + "/bin/airlume");
    }
    ~TBenchHome()
    {
        SetExecutablePathForTests("");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string folder_;
};

void WriteLog(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void BM_GravaLog(benchmark::State& state)
{
    TBenchHome home;
    const std::string path = LogFilePath("7");
    const std::string start = LogOfSize(static_cast<size_t>(state.range(0)));
    WriteLog(path, start);
    for (auto _ : state) {
        GravaLog("Internet/Network connection drop detected!", ".LOG", "7");
        // Back to the starting size, so every entry meets the same log.
        state.PauseTiming();
        WriteLog(path, start);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.counters["log_bytes"] = static_cast<double>(start.size());
}

BENCHMARK(BM_GravaLog)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
