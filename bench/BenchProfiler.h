// A sampling profiler for the engine's side of a benchmark run, for machines
// where neither perf nor valgrind can run the FFmpeg libraries: SIGPROF every
// few milliseconds of process CPU, the interrupted program counter and thread
// recorded, and at the end each sample named by its library and nearest
// exported symbol (dladdr), per thread.
//
// Header-only: every .cpp in bench/ is a benchmark program of its own.
#pragma once

#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class SamplingProfiler {
public:
    static constexpr size_t kMaxSamples = 1 << 18;

    // Samples every `periodUs` of CPU used by the whole process.
    static void Start(long periodUs)
    {
        Samples().resize(kMaxSamples);
        struct sigaction action {};
        action.sa_sigaction = OnSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPROF, &action, nullptr);
        itimerval timer{};
        timer.it_interval.tv_usec = periodUs;
        timer.it_value.tv_usec = periodUs;
        setitimer(ITIMER_PROF, &timer, nullptr);
    }

    static void Stop()
    {
        itimerval timer{};
        setitimer(ITIMER_PROF, &timer, nullptr);
        signal(SIGPROF, SIG_IGN);
    }

    // Per thread (by start order), the libraries and then the symbols with the
    // most samples, as "profile ..." lines on standard error.
    static void Report(size_t topSymbols)
    {
        size_t count = std::min(Count().load(), kMaxSamples);
        std::map<int, std::vector<uintptr_t>> byThread;
        for (size_t i = 0; i < count; ++i)
            byThread[Samples()[i].tid].push_back(Samples()[i].pc);
        std::fprintf(stderr, "profile: %zu samples\n", count);
        int order = 0;
        for (const auto& [tid, pcs] : byThread) {
            ++order;
            std::map<std::string, size_t> libraries, symbols;
            for (uintptr_t pc : pcs) {
                Dl_info info{};
                std::string library = "?", symbol = "?";
                if (dladdr(reinterpret_cast<void*>(pc), &info)) {
                    if (info.dli_fname) {
                        library = info.dli_fname;
                        library = library.substr(library.rfind('/') + 1);
                    }
                    if (info.dli_sname)
                        symbol = info.dli_sname;
                }
                ++libraries[library];
                ++symbols[library + ":" + symbol];
            }
            std::fprintf(stderr, "profile thread #%d (%zu samples):", order, pcs.size());
            for (const auto& [name, n] : Sorted(libraries))
                std::fprintf(stderr, " %s %.0f%%", name.c_str(), 100.0 * n / pcs.size());
            std::fprintf(stderr, "\n");
            size_t shown = 0;
            for (const auto& [name, n] : Sorted(symbols)) {
                if (shown++ == topSymbols)
                    break;
                std::fprintf(stderr, "    %5.1f%% %s\n", 100.0 * n / pcs.size(), name.c_str());
            }
        }
    }

private:
    struct Sample {
        int tid;
        uintptr_t pc;
    };

    static std::vector<Sample>& Samples()
    {
        static std::vector<Sample> samples;
        return samples;
    }

    static std::atomic<size_t>& Count()
    {
        static std::atomic<size_t> count{0};
        return count;
    }

    static void OnSignal(int, siginfo_t*, void* context)
    {
        size_t slot = Count().fetch_add(1, std::memory_order_relaxed);
        if (slot >= kMaxSamples)
            return;
        auto* uc = static_cast<ucontext_t*>(context);
        Samples()[slot] = {int(syscall(SYS_gettid)), uintptr_t(uc->uc_mcontext.gregs[REG_RIP])};
    }

    static std::vector<std::pair<std::string, size_t>> Sorted(const std::map<std::string, size_t>& counts)
    {
        std::vector<std::pair<std::string, size_t>> sorted(counts.begin(), counts.end());
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        return sorted;
    }
};

} // namespace bench
