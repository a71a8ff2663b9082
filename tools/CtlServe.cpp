// airlume-ctl serve: the metrics of `airlume-ctl metrics` and the probes of
// `airlume-ctl health` over HTTP, for Prometheus and an orchestrator.
//
// The HTTP side is civetweb's (the server under prometheus-cpp's pull
// exposer), taken directly: the families are already formatted here, and it
// bounds what a client may cost: sixteen worker threads, a short queue of
// accepted connections, a request head of at most 8 KiB, a second to send
// it, one request per connection. Nothing else is served: no files, no
// request bodies.
//
// A connection is handed to civetweb only once its request has begun to
// arrive (TCP_DEFER_ACCEPT): civetweb gives each accepted connection a
// thread until its request comes, so clients that connect and say nothing
// (a few hundred, reconnecting as each is closed) would otherwise hold every
// thread and keep a scrape waiting behind them. Deferred, they wait in the
// kernel's backlog, which is large, and a scraper, which sends at once, is
// answered at once.
#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "diagnostics/LogRateLimit.h"
#include "diagnostics/PrintableText.h"
#include "diagnostics/Utilitario.h"
#include "tools/Ctl.h"

namespace {

constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kThreads = "16";             // requests answered at once
constexpr const char* kQueuedConnections = "32";   // accepted, waiting for a thread
constexpr const char* kListenBacklog = "1024";     // connected, their request not yet begun
constexpr const char* kMaxRequestHead = "8192";    // request line and headers, bytes
constexpr const char* kRequestTimeoutMs = "1000";  // a scraper sends its request at once
// How long the kernel holds a connection that has sent nothing before it
// hands it over all the same (then the request time-out above closes it).
constexpr int kDeferAcceptSeconds = 30;
// With --exit-when-idle: how long no publisher may run before the server ends.
constexpr auto kIdleEnd = std::chrono::seconds(5);

const char* const kIndex =
    "airlume-ctl serve\n"
    "  /metrics             the publishers' health in the Prometheus text format\n"
    "  /healthz/<instance>  200 while that publisher runs and writes its health file, else 503\n"
    "  /readyz/<instance>   200 while its pictures also reach the output, else 503\n";

// Scrapes and probes read the same files; one at a time keeps a burst of
// requests from multiplying the work.
std::mutex g_collect;
TLogRateLimiter g_messages;

void Say(const std::string& message)
{
    const auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    if (const auto line = g_messages.Admit(PrintableText(message), static_cast<uint32_t>(tick.count())))
        std::fprintf(stderr, "airlume-ctl: %s\n", line->c_str());
}

// civetweb's own messages (a client that sent too much, a port that is taken).
int OnServerMessage(const mg_connection*, const char* message)
{
    Say(message ? message : "");
    return 1;
}

bool IsRead(const mg_request_info* request)
{
    return std::strcmp(request->request_method, "GET") == 0 || std::strcmp(request->request_method, "HEAD") == 0;
}

// A whole answer: status, type, length and body (none for HEAD).
int Answer(mg_connection* conn, int status, const std::string& body, const char* type = "text/plain; charset=utf-8")
{
    const std::string length = std::to_string(body.size());
    mg_response_header_start(conn, status);
    mg_response_header_add(conn, "Content-Type", type, -1);
    mg_response_header_add(conn, "Content-Length", length.c_str(), -1);
    mg_response_header_add(conn, "Cache-Control", "no-store", -1);
    if (status == 405)
        mg_response_header_add(conn, "Allow", "GET, HEAD", -1);
    mg_response_header_send(conn);
    if (std::strcmp(mg_get_request_info(conn)->request_method, "HEAD") != 0)
        mg_write(conn, body.data(), body.size());
    return status;
}

int HandleMetrics(mg_connection* conn, void*)
{
    const mg_request_info* request = mg_get_request_info(conn);
    if (!IsRead(request))
        return Answer(conn, 405, "only GET and HEAD are answered\n");
    if (std::strcmp(request->local_uri, "/metrics") != 0)
        return Answer(conn, 404, kIndex);
    std::string text;
    bool ok;
    {
        std::lock_guard lock(g_collect);
        ok = HealthMetricsText(text);
    }
    if (!ok)
        return Answer(conn, 503, "the runtime folder may not be used\n");
    return Answer(conn, 200, text, kMetricsType);
}

// /healthz/<instance> and /readyz/<instance>; cbdata holds the probe's kind.
int HandleProbe(mg_connection* conn, void* cbdata)
{
    const mg_request_info* request = mg_get_request_info(conn);
    if (!IsRead(request))
        return Answer(conn, 405, "only GET and HEAD are answered\n");
    const TProbeKind kind = cbdata ? TProbeKind::Ready : TProbeKind::Alive;
    const std::string uri = request->local_uri;
    const std::string prefix = kind == TProbeKind::Ready ? "/readyz/" : "/healthz/";
    // An instance is plain decimal digits without a leading zero, as the
    // publisher writes it: "/healthz/+5" or "/healthz/091" names none.
    const std::string number = uri.compare(0, prefix.size(), prefix) == 0 ? uri.substr(prefix.size()) : "";
    int instance = 0;
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
        (number.size() > 1 && number[0] == '0') || !TryStrToInt(number, instance))
        return Answer(conn, 404, kIndex);
    std::string reason;
    bool passes;
    {
        std::lock_guard lock(g_collect);
        passes = ProbeInstance(instance, kind, reason);
    }
    return Answer(conn, passes ? 200 : 503, DisplayCaption(reason) + "\n");
}

int HandleOther(mg_connection* conn, void*)
{
    return Answer(conn, 404, kIndex);
}

// "ADDR:PORT" with a numeric IPv4 address, or "[ADDR]:PORT" with an IPv6 one,
// as civetweb's listening_ports takes it. Checked here because civetweb reads
// more into that text (lists, TLS and redirect marks) than an address.
bool ListenPorts(const std::string& listen, std::string& ports, std::string& error)
{
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon + 1 >= listen.size() ||
        listen.find_first_not_of("0123456789", colon + 1) != std::string::npos || listen.size() - colon > 6) {
        error = "--listen takes ADDRESS:PORT, for instance 127.0.0.1:9464";
        return false;
    }
    const int port = std::stoi(listen.substr(colon + 1));
    std::string host = listen.substr(0, colon);
    unsigned char address[16];
    bool v6 = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (v6)
        host = host.substr(1, host.size() - 2);
    if (port > 65535 || inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), address) != 1) {
        error = "--listen takes a numeric address and a port up to 65535, for instance 127.0.0.1:9464";
        return false;
    }
    if (v6 && !mg_check_feature(8)) {
        error = "this build of civetweb takes no IPv6 address";
        return false;
    }
    ports = listen;
    return true;
}

// civetweb keeps its listening sockets to itself: they are found among the
// process's descriptors by the port they listen on.
void DeferAcceptOn(int port)
{
    for (int fd = 0; fd < 1024; ++fd) {
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
            continue;
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            continue;
        const int bound = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                          : address.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                                                         : -1;
        if (bound != port)
            continue;
        if (setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferAcceptSeconds, sizeof kDeferAcceptSeconds) != 0)
            std::fprintf(stderr, "airlume-ctl: silent connections may hold the server up: TCP_DEFER_ACCEPT: %s\n",
                         std::strerror(errno));
    }
}

class TServer {
public:
    ~TServer()
    {
        if (m_context)
            mg_stop(m_context);
    }

    bool Start(const std::string& ports, std::string& error)
    {
        mg_callbacks callbacks {};
        callbacks.log_message = OnServerMessage;
        const char* options[] = {
            "listening_ports", ports.c_str(),
            "num_threads", kThreads,
            "connection_queue", kQueuedConnections,
            "listen_backlog", kListenBacklog,
            "max_request_size", kMaxRequestHead,
            "request_timeout_ms", kRequestTimeoutMs,
            "enable_keep_alive", "no",
            // Paths are matched as sent: "/metrics%00" is no "/metrics".
            "decode_url", "no",
            "enable_directory_listing", "no",
            nullptr,
        };
        char text[256] = "";
        mg_init_data init {&callbacks, nullptr, options};
        mg_error_data failure {nullptr, text, sizeof text};
        m_context = mg_start2(&init, &failure);
        if (!m_context) {
            error = text[0] ? text : "the server did not start";
            return false;
        }
        mg_set_request_handler(m_context, "/metrics", HandleMetrics, nullptr);
        mg_set_request_handler(m_context, "/healthz/", HandleProbe, nullptr);
        mg_set_request_handler(m_context, "/readyz/", HandleProbe, reinterpret_cast<void*>(1));
        mg_set_request_handler(m_context, "/", HandleOther, nullptr);
        DeferAcceptOn(Port());
        return true;
    }

    int Port() const
    {
        mg_server_port port {};
        return mg_get_server_ports(m_context, 1, &port) == 1 ? port.port : 0;
    }

private:
    mg_context* m_context = nullptr;
};

// Whether any publisher of this user runs now.
bool AnyPublisherRuns()
{
    std::lock_guard lock(g_collect);
    std::vector<TPublisherRecord> publishers;
    return RunningPublishers(publishers) && !publishers.empty();
}

// Waits for one of the signals; with exitWhenIdle, also ends once publishers
// have run and none has for kIdleEnd (the pod of a broadcast with an end
// time is done when its publisher is).
void WaitForTheEnd(const sigset_t& stop, bool exitWhenIdle)
{
    const timespec tick {1, 0};
    bool seen = false;
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        if (sigtimedwait(&stop, nullptr, &tick) > 0)
            return;
        if (!exitWhenIdle)
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (AnyPublisherRuns()) {
            seen = true;
            idleSince = now;
        } else if (seen && now - idleSince >= kIdleEnd) {
            std::fprintf(stderr, "airlume-ctl: no publisher runs any more; the server ends\n");
            return;
        }
    }
}

} // namespace

int ServeCommand(const std::string& listen, bool exitWhenIdle)
{
    std::string ports, error;
    if (!ListenPorts(listen, ports, error)) {
        std::fprintf(stderr, "airlume-ctl: %s\n", PrintableText(error).c_str());
        return kExitUsage;
    }
    // The server's threads are born with these signals blocked, so that only
    // the wait below takes them; a client gone mid-answer is no signal at all.
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&stop, sig);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    mg_init_library(0);
    int status = kExitDone;
    {
        TServer server;
        if (!server.Start(ports, error)) {
            std::fprintf(stderr, "airlume-ctl: cannot serve on %s: %s\n", PrintableText(listen).c_str(),
                         PrintableText(error).c_str());
            status = kExitNoPublisher;
        } else {
            const std::string host = listen.substr(0, listen.rfind(':'));
            std::fprintf(stderr, "airlume-ctl: serving http://%s:%d/metrics\n", host.c_str(), server.Port());
            WaitForTheEnd(stop, exitWhenIdle);
        }
    }
    mg_exit_library();
    return status;
}
