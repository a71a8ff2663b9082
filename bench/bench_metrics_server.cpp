// How fast airlume-ctl serve answers a scrape of many publishers, and what
// it holds. Target: /metrics in under 50 ms with 50 publishers.
//
// The publishers are stand-ins: idle processes, each with the record and the
// health file a running publisher keeps (the server reads nothing else), so
// that the figure is the server's alone and 50 encoders do not load the
// machine. Every scrape is a new connection, as Prometheus makes them; the
// probes of one instance are timed as well.
//
// Usage: bench_metrics_server [--publishers 50] [--scrapes 200]
#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "control/PublisherRecord.h"
#include "diagnostics/FileReplace.h"
#include "diagnostics/HealthFile.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// libcurl hands the body over in pieces and treats any returned count other than the piece's size
// as a write error that ends the transfer, so the full size goes back although nothing is stored.
size_t Discard(char*, size_t size, size_t count, void* received)
{
    *static_cast<size_t*>(received) += size * count;
    return size * count;
}

// One GET on a new connection: its time in milliseconds, or a negative
// number when it did not answer with `status`.
double TimedGet(const std::string& url, long status, size_t& bytes)
{
    // A fresh handle has no connection to reuse, so each call pays for its own connect; the
    // unique_ptr frees it on return.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    // Discard only adds, so the count must start at zero for each request.
    bytes = 0;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &bytes);
    // A server that hangs costs at most 5 s; the timeout makes the result differ from CURLE_OK,
    // and the request counts as failed.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(curl.get(), CURLOPT_FORBID_REUSE, 1L);
    const auto start = std::chrono::steady_clock::now();
    const CURLcode result = curl_easy_perform(curl.get());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    long answered = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answered);
    return result == CURLE_OK && answered == status ? ms : -1;
}

// Times in milliseconds of the answered requests alone. They stay 0 when nothing was answered, so
// read them together with `failures`.
struct TFigures {
    double median = 0, p95 = 0, worst = 0;
    int failures = 0;
};

// Takes its own copy of the times, because it removes entries and sorts.
TFigures Summarise(std::vector<double> times)
{
    TFigures f;
    f.failures = static_cast<int>(std::count_if(times.begin(), times.end(), [](double t) { return t < 0; }));
    // Failures are marked -1 and would sort to the front, pulling the median and the 95% figure
    // down.
    std::erase_if(times, [](double t) { return t < 0; });
    if (times.empty())
        return f;
    std::sort(times.begin(), times.end());
    f.median = times[times.size() / 2];
    // With 200 answers the index is 200 * 95 / 100 = 190, the 191st smallest, which leaves nine
    // slower ones above it.
    f.p95 = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    f.worst = times.back();
    return f;
}

// `key` carries its colon ("VmRSS:"); the number is read from just past the separator behind it,
// and atol stops at the unit. Gives 0 when the process is gone or has no such line.
long StatusKiB(pid_t pid, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, std::strlen(key), key) == 0)
            return std::atol(line.c_str() + std::strlen(key) + 1);
    return 0;
}

// An idle process with the record and health file of publisher `instance`.
bool StandIn(TChildProcess& process, int instance, const std::string& runtime, const std::string& state)
{
    // The process must outlive the whole run, since its pid names the record and stands in the
    // health file.
    if (!process.Start({"/bin/sleep", "3600"}))
        return false;
    TPublisherRecord record;
    record.className = kPublisherClassName;
    record.caption = PublisherCaption("rtmp://127.0.0.1:1935/live/stream" + std::to_string(instance) + "-key");
    record.instance = instance;
    record.handle = static_cast<uint64_t>(process.Pid());
    record.statusFile = state + "/Publisher" + std::to_string(instance) + ".dat";
    if (!ReadProcessIdentity(process.Pid(), record.process))
        return false;
    THealth health;
    health.pid = process.Pid();
    health.instance = instance;
    health.destination = "rtmp://127.0.0.1:1935/live/****";
    // Differs per instance, 30001 for the first and 30050 for the fiftieth.
    health.framesIn = 30000 + instance;
    health.timeOnAir = 1000;
    health.written = std::time(nullptr);
    std::string error;
    // The health file goes to the same folder the record's statusFile points into. The error text
    // is dropped; the caller learns only that one of the two writes failed.
    return WritePublisherRecord(RecordPathFor(runtime, process.Pid()), record, error) &&
           ReplaceFileContents(state + "/" + HealthFileName(instance), FormatHealthJson(health), error);
}

} // namespace

int main(int argc, char** argv)
{
    int publishers = 50, scrapes = 200;
    // Arguments are read as name and value pairs. Zero or a word that is no number becomes 1, so
    // there is at least one publisher to probe and one time to summarise.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--publishers") == 0)
            publishers = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--scrapes") == 0)
            scrapes = std::max(1, std::atoi(argv[i + 1]));
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    TTempDir dir("airlume-bench-serve");
    // The records go into "airlume" below the folder that the server is given as XDG_RUNTIME_DIR.
    const std::string runtime = dir.Path() + "/airlume";
    const std::string state = dir.File("state");
    if (mkdir(runtime.c_str(), 0700) != 0 || mkdir(state.c_str(), 0700) != 0) {
        std::fprintf(stderr, "bench_metrics_server: cannot make the folders in %s\n", dir.Path().c_str());
        return 1;
    }
    std::vector<std::unique_ptr<TChildProcess>> standIns;
    // Instances count from 1, so the last one's number equals `publishers`; the probes below ask
    // for that one.
    for (int i = 1; i <= publishers; ++i) {
        standIns.push_back(std::make_unique<TChildProcess>());
        if (!StandIn(*standIns.back(), i, runtime, state)) {
            std::fprintf(stderr, "bench_metrics_server: stand-in %d could not be made\n", i);
            return 1;
        }
    }

    TChildProcess server;
    const std::string output = dir.File("serve.txt");
    // Port 0 lets the system pick a free port, which is why the number has to be read back from
    // the server's output.
    server.Start({std::string(AIRLUME_BINARY_DIR) + "/airlume-ctl", "serve", "--listen", "127.0.0.1:0"}, output,
                 {"XDG_RUNTIME_DIR=" + dir.Path()});
    int port = 0;
    // Looks every 20 ms for up to 10 s, opening the file anew each time. The pattern runs on to
    // "/metrics", so a half-written line cannot yield a cut-off port number.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !port && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        std::ifstream in(output);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::smatch m;
        if (std::regex_search(text, m, std::regex("serving http://127\\.0\\.0\\.1:(\\d+)/metrics")))
            port = std::stoi(m[1]);
    }
    if (!port) {
        std::fprintf(stderr, "bench_metrics_server: the server did not start (%s)\n", output.c_str());
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    size_t bytes = 0;
    std::vector<double> metrics, probes;
    for (int i = 0; i < scrapes; ++i)
        metrics.push_back(TimedGet(base + "/metrics", 200, bytes));
    // Kept now because the probes write to the same variable; it is the size of the last scrape.
    const size_t metricsBytes = bytes;
    for (int i = 0; i < scrapes; ++i)
        probes.push_back(TimedGet(base + "/readyz/" + std::to_string(publishers), 200, bytes));

    const TFigures m = Summarise(metrics), p = Summarise(probes);
    std::string load;
    // The first 14 characters hold the three averages while each is below 10, as in "0.52 0.48
    // 0.45".
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("%d publishers, %d requests of each kind (load average at the end: %s)\n", publishers, scrapes,
                load.substr(0, 14).c_str());
    std::printf("/metrics (%zu bytes): median %.1f ms, 95%% %.1f ms, worst %.1f ms, %d failed\n", metricsBytes,
                m.median, m.p95, m.worst, m.failures);
    std::printf("/readyz/%d: median %.1f ms, 95%% %.1f ms, worst %.1f ms, %d failed\n", publishers, p.median, p.p95,
                p.worst, p.failures);
    // Must be read before Stop(), as the /proc entry goes with the process.
    std::printf("server resident memory: %ld KiB (peak %ld KiB)\n", StatusKiB(server.Pid(), "VmRSS:"),
                StatusKiB(server.Pid(), "VmHWM:"));
    // Failures are tested separately because they are left out of the times: if every scrape
    // failed, p95 would be 0 and pass. The probes' times are printed but not judged.
    const bool met = m.failures == 0 && p.failures == 0 && m.p95 < 50;
    std::printf("target (every answer, 95%% of scrapes under 50 ms): %s\n", met ? "met" : "MISSED");
    server.Stop();
    curl_global_cleanup();
    return met ? 0 : 1;
}
