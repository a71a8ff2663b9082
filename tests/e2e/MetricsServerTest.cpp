// airlume-ctl serve with real publishers, asked over HTTP as Prometheus and an
// orchestrator's probes ask, and by clients that send too much or nothing;
// airlume-ctl health, the same probes for exec.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <thread>
#include <filesystem>
#include <regex>
#include <set>

#include "diagnostics/FileReplace.h"
#include "diagnostics/HealthFile.h"
#include "support/Exposition.h"
#include "support/Nginx.h"
#include "support/Publisher.h"
#include "support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

const std::string kMp4Config = "format='mp4' video::codec='libx264' audio::codec='aac'";
const std::string kFlvConfig = "format='flv' video::codec='libx264' audio::codec='aac'";

struct THttpAnswer {
    int status = 0;       // 0: no answer
    std::string head;
    std::string body;
};

int Connect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Sends the request as given and reads the answer until the server closes.
THttpAnswer Http(int port, const std::string& request, std::chrono::seconds timeout = 20s)
{
    THttpAnswer answer;
    const int fd = Connect(port);
    if (fd < 0)
        return answer;
    timeval limit {static_cast<time_t>(timeout.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    std::string all;
    char buffer[8192];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    close(fd);
    const size_t end = all.find("\r\n\r\n");
    std::smatch m;
    if (end == std::string::npos || !std::regex_search(all, m, std::regex("^HTTP/1\\.[01] (\\d{3}) ")))
        return answer;
    answer.status = std::stoi(m[1]);
    answer.head = all.substr(0, end);
    answer.body = all.substr(end + 4);
    return answer;
}

THttpAnswer Get(int port, const std::string& path, const std::string& method = "GET")
{
    return Http(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// airlume-ctl serve on a port the system picks, found in its first line.
class TServer {
public:
    explicit TServer(const std::string& runtimeFolder, std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv{std::string(AIRLUME_BINARY_DIR) + "/airlume-ctl", "serve", "--listen",
                                      "127.0.0.1:0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process_.Start(argv, dir_.File("serve.txt"), {"XDG_RUNTIME_DIR=" + runtimeFolder});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::smatch m;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = Output();
            if (std::regex_search(text, m, std::regex("serving http://127\\.0\\.0\\.1:(\\d+)/metrics"))) {
                port_ = std::stoi(m[1]);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    int Port() const { return port_; }
    TChildProcess& Process() { return process_; }
    std::string Output() const
    {
        std::string text, error;
        ReadWholeFile(dir_.File("serve.txt"), text, error);
        return text;
    }
    // Lines of /proc/<pid>/status: Threads, VmRSS...
    long Status(const std::string& field) const
    {
        std::string text, error;
        ReadWholeFile("/proc/" + std::to_string(process_.Pid()) + "/status", text, error);
        std::smatch m;
        return std::regex_search(text, m, std::regex(field + ":\\s*(\\d+)")) ? std::stol(m[1]) : -1;
    }
    long OpenFiles() const
    {
        std::error_code ec;
        long n = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(process_.Pid()) + "/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    }

private:
    TTempDir dir_{"airlume-serve"};
    TChildProcess process_;
    int port_ = 0;
};


class MetricsServerTest : public ::testing::Test {
protected:
    TTempDir run{"airlume-run"};
    TTempDir out{"airlume-rec"};
};

TEST_F(MetricsServerTest, ServesTheMetricsOfEveryPublisherAsAirlumeCtlMetricsGivesThem)
{
    TNginxRtmp server;
    ASSERT_TRUE(server.Start()) << server.LastError();
    TPublisher recording(run.Path()), stream(run.Path());
    ASSERT_TRUE(recording.Start({"91", out.Path(), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    ASSERT_TRUE(stream.Start({"5", server.Url("SERVEKEY42"), kFlvConfig, "test pattern", "OTHER", "240", "30p"}));
    TServer serve(run.Path());
    ASSERT_GT(serve.Port(), 0) << serve.Output();
    const auto bothRunning = [&] {
        const THttpAnswer a = Get(serve.Port(), "/metrics");
        return a.body.find("airlume_state{instance=\"91\",destination=\"" + out.Path() + "\",state=\"running\"} 1") !=
                   std::string::npos &&
               a.body.find("instance=\"5\",destination=\"" + server.Url("****") + "\",state=\"running\"} 1") !=
                   std::string::npos;
    };
    ASSERT_TRUE(WaitFor(bothRunning, 30s)) << Get(serve.Port(), "/metrics").body << recording.Log(91) << stream.Log(5);

    const THttpAnswer answer = Get(serve.Port(), "/metrics");
    ASSERT_EQ(answer.status, 200) << answer.head;
    EXPECT_NE(answer.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos)
        << answer.head;
    const TExposition served = ReadExposition(answer.body);
    EXPECT_TRUE(served.problems.empty()) << ::testing::PrintToString(served.problems) << answer.body;
    EXPECT_EQ(served.Value("airlume_process_id", {{"instance", "91"}}), recording.Pid());
    EXPECT_EQ(served.Value("airlume_process_id", {{"instance", "5"}}), stream.Pid());
    EXPECT_EQ(answer.body.find("SERVEKEY42"), std::string::npos) << answer.body;
    // The families, their types and their labels are those of airlume-ctl metrics.
    const TProcessResult ctl = RunAirlumeCtl(run.Path(), {"metrics"});
    const TExposition printed = ReadExposition(ctl.out);
    EXPECT_EQ(served.types, printed.types);
    EXPECT_EQ(served.samples.size(), printed.samples.size());

    const THttpAnswer head = Get(serve.Port(), "/metrics", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");

    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", "--wait", "91"}).exitCode, 0);
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", "--wait", "5"}).exitCode, 0);
    EXPECT_EQ(recording.WaitExit(10s), 0);
    EXPECT_EQ(stream.WaitExit(10s), 0);
    EXPECT_EQ(serve.Process().Stop(SIGTERM), 0) << "SIGTERM ends the server in order";
}

// What a probe answers, over HTTP and as airlume-ctl health's exit status.
struct TProbeAnswers {
    int alive;   // HTTP status of /healthz/<instance>
    int ready;   // of /readyz/<instance>
};

void ExpectProbes(int port, const std::string& runtime, int instance, TProbeAnswers expected, const std::string& when)
{
    const std::string n = std::to_string(instance);
    EXPECT_EQ(Get(port, "/healthz/" + n).status, expected.alive) << when;
    EXPECT_EQ(Get(port, "/readyz/" + n).status, expected.ready) << when;
    EXPECT_EQ(RunAirlumeCtl(runtime, {"health", n}).exitCode, expected.alive == 200 ? 0 : 1) << when;
    EXPECT_EQ(RunAirlumeCtl(runtime, {"health", "--ready", n}).exitCode, expected.ready == 200 ? 0 : 1) << when;
}

TEST_F(MetricsServerTest, ProbesSayAliveWhileThePublisherWritesItsHealthAndReadyWhileItIsOnAir)
{
    TPublisher onAir(run.Path()), offAir(run.Path());
    ASSERT_TRUE(onAir.Start({"91", out.Path(), kMp4Config, "test pattern", "OTHER", "240", "30p"}));
    // Nothing listens there: the publisher runs but reconnects, never on air.
    const std::string nowhere = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/k";
    ASSERT_TRUE(offAir.Start({"6", nowhere, kFlvConfig, "test pattern", "OTHER", "240", "30p"}));
    TServer serve(run.Path());
    ASSERT_GT(serve.Port(), 0) << serve.Output();
    ASSERT_TRUE(WaitFor([&] { return Get(serve.Port(), "/readyz/91").status == 200; }, 30s)) << onAir.Log(91);
    ASSERT_TRUE(WaitFor([&] { return Get(serve.Port(), "/healthz/6").status == 200; }, 30s)) << offAir.Log(6);

    ExpectProbes(serve.Port(), run.Path(), 91, {200, 200}, "recording");
    ExpectProbes(serve.Port(), run.Path(), 6, {200, 503}, "reconnecting");
    ExpectProbes(serve.Port(), run.Path(), 7, {503, 503}, "no such instance");
    const THttpAnswer why = Get(serve.Port(), "/readyz/6");
    EXPECT_NE(why.body.find("is reconnecting"), std::string::npos) << why.body;
    const TProcessResult said = RunAirlumeCtl(run.Path(), {"health", "--ready", "6"});
    EXPECT_NE(said.out.find("instance 6 (process " + std::to_string(offAir.Pid()) + ") is reconnecting"),
              std::string::npos)
        << said.out;

    // A publisher that stops writing its health file (stuck: here, stopped) is not alive.
    onAir.Signal(SIGSTOP);
    EXPECT_TRUE(WaitFor([&] { return Get(serve.Port(), "/healthz/91").status == 503; }, 20s));
    const THttpAnswer stuck = Get(serve.Port(), "/healthz/91");
    EXPECT_NE(stuck.body.find("has not written its health file for"), std::string::npos) << stuck.body;
    onAir.Signal(SIGCONT);
    EXPECT_TRUE(WaitFor([&] { return Get(serve.Port(), "/healthz/91").status == 200; }, 10s));

    // One that has ended is not alive either.
    EXPECT_EQ(RunAirlumeCtl(run.Path(), {"stop", "--wait", "91"}).exitCode, 0);
    EXPECT_EQ(onAir.WaitExit(10s), 0);
    ExpectProbes(serve.Port(), run.Path(), 91, {503, 503}, "ended");
    offAir.Stop();
}

TEST_F(MetricsServerTest, AnswersWhatItDoesNotServeAndBoundsWhatAClientMayCost)
{
    TServer serve(run.Path());
    ASSERT_GT(serve.Port(), 0) << serve.Output();
    const int port = serve.Port();
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"unknown path", "GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"probe without instance", "GET /healthz/ HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"probe of no number", "GET /healthz/5x HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"a path below metrics", "GET /metrics/x HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"metrics with an escaped NUL", "GET /metrics%00 HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"metrics with an escaped letter", "GET /%6detrics HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"probe of a signed number", "GET /healthz/+5 HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"probe with a leading zero", "GET /healthz/091 HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"probe of an escaped digit", "GET /readyz/%35 HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"a body", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 405},
        {"a head of 20 KiB", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 400},
        {"many headers", "GET /metrics HTTP/1.1\r\n" + [] {
             std::string h;
             for (int i = 0; i < 2000; ++i)
                 h += "X-" + std::to_string(i) + ": a\r\n";
             return h;
         }() + "\r\n", 400},
        {"no HTTP at all", std::string("\x16\x03\x01\x02\x00", 5) + std::string(100, '\0') + "\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const THttpAnswer answer = Http(port, c.request);
        EXPECT_EQ(answer.status, c.status) << c.name << "\n" << answer.head;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << c.name;
    }

    // Clients that connect and say nothing hold at most the server's threads
    // and its queue; the others wait in the kernel's backlog, not in the server.
    std::vector<int> silent;
    for (int i = 0; i < 30; ++i)
        if (const int fd = Connect(port); fd >= 0)
            silent.push_back(fd);
    std::this_thread::sleep_for(1s);
    const long files = serve.OpenFiles();
    const long threads = serve.Status("Threads");
    EXPECT_LE(files, 40) << "open files with 30 silent clients";
    EXPECT_LE(threads, 24) << "threads with 30 silent clients (16 workers and civetweb's own)";
    // A request beside them is answered: the silent ones wait in the kernel, not in the server.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Http(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 60s).status, 200);
    const auto waited = std::chrono::steady_clock::now() - start;
    for (int fd : silent)
        close(fd);
    EXPECT_LT(waited, 20s);
    EXPECT_EQ(Get(port, "/metrics").status, 200) << "the server is whole after them";
    EXPECT_EQ(serve.Process().Stop(SIGINT), 0);
}

// One hostile client holds 200 sockets open without a word and opens a new one
// for each the server closes; Prometheus's scrapes beside it are answered in
// well under its default time-out.
TEST_F(MetricsServerTest, AScrapeIsAnsweredWithinASecondBesideTwoHundredSilentSockets)
{
    TServer serve(run.Path());
    const int port = serve.Port();
    ASSERT_GT(port, 0) << serve.Output();
    std::atomic<bool> stop{false};
    std::atomic<int> reconnects{0};
    std::thread hostile([&] {
        std::vector<int> sockets;
        for (int i = 0; i < 200; ++i)
            sockets.push_back(Connect(port));
        while (!stop) {
            for (int& fd : sockets) {
                char c;
                const ssize_t n = fd >= 0 ? recv(fd, &c, 1, MSG_DONTWAIT) : 0;
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    if (fd >= 0)
                        close(fd);
                    fd = Connect(port);
                    ++reconnects;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        for (int fd : sockets)
            if (fd >= 0)
                close(fd);
    });
    std::this_thread::sleep_for(1500ms);
    for (int scrape = 0; scrape < 5; ++scrape) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Http(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 10s).status, 200) << scrape;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "scrape " << scrape;
        std::this_thread::sleep_for(500ms);
    }
    stop = true;
    hostile.join();
    std::cout << "[ figure ] reconnections of the silent sockets: " << reconnects.load() << std::endl;
    EXPECT_EQ(serve.Process().Stop(SIGINT), 0);
}

TEST_F(MetricsServerTest, RefusesAListenAddressItCannotTakeAsGiven)
{
    const struct {
        std::string listen;
        int exitCode;
    } cases[] = {
        {"127.0.0.1", 2},          {"127.0.0.1:", 2},        {"localhost:9464", 2}, {"127.0.0.1:99999", 2},
        {"127.0.0.1:9464s", 2},    {"127.0.0.1:80,127.0.0.1:81", 2}, {"[::1]:x", 2}, {":9464", 2},
    };
    for (const auto& c : cases) {
        const TProcessResult r = RunAirlumeCtl(run.Path(), {"serve", "--listen", c.listen});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.listen << ": " << r.err;
        EXPECT_NE(r.err.find("--listen takes"), std::string::npos) << c.listen << ": " << r.err;
    }
    // A port that is taken: said, and a status of its own.
    TServer first(run.Path());
    ASSERT_GT(first.Port(), 0);
    const TProcessResult taken =
        RunAirlumeCtl(run.Path(), {"serve", "--listen", "127.0.0.1:" + std::to_string(first.Port())});
    EXPECT_EQ(taken.exitCode, 1) << taken.err;
    EXPECT_NE(taken.err.find("cannot serve on 127.0.0.1:" + std::to_string(first.Port())), std::string::npos)
        << taken.err;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"health"}, {"health", "5", "6"}, {"health", "five"}, {"metrics", "--listen", "127.0.0.1:1"},
             {"list", "--ready"}, {"serve", "5"}, {"stop", "--exit-when-idle", "5"}}) {
        EXPECT_EQ(RunAirlumeCtl(run.Path(), args).exitCode, 2) << ::testing::PrintToString(args);
    }
}

TEST_F(MetricsServerTest, EndsWithThePublishersWhenAskedTo)
{
    TPublisher publisher(run.Path());
    TServer serve(run.Path(), {"--exit-when-idle"});
    ASSERT_GT(serve.Port(), 0) << serve.Output();
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(serve.Process().Running()) << "no publisher has run yet: it waits for one";
    ASSERT_TRUE(publisher.Start({"91", out.Path(), kMp4Config, "test pattern", "OTHER", "240", "30p", "", "",
                                 EndTimeIn(4)}));
    EXPECT_EQ(publisher.WaitExit(30s), 0) << publisher.Log(91);
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([&] { return !serve.Process().Running(); }, 15s)) << serve.Output();
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 3s) << "it leaves room for a restart";
    EXPECT_EQ(serve.Process().Stop(), 0);
    EXPECT_NE(serve.Output().find("no publisher runs any more"), std::string::npos) << serve.Output();
}

} // namespace
