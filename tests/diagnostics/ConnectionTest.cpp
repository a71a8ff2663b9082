/*
 * Checks the connection probe against sockets on the loopback address. A small HTTP server on its
 * own thread answers with a chosen status line and counts requests; a port closed again plays a
 * dead host, and a socket that never accepts plays a silent one. Which page is asked depends on an
 * environment variable and a setting that hold for the whole process, so the tests that change
 * them clear them again.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "diagnostics/Connection.h"
#include "diagnostics/Utilitario.h"

namespace {

// A socket listening on 127.0.0.1 at a free port.
int ListenOnLoopback(int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the kernel choose a free one; getsockname then reads back
    // which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // On any failure the descriptor is closed, -1 is returned and port keeps its old value.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Answers every request with the given status line until stopped.
class TLoopbackHttpServer {
public:
    explicit TLoopbackHttpServer(const std::string& statusLine) : status_(statusLine)
    {
        // Already listening when the constructor returns, so a request sent before the thread
        // reaches accept waits in the queue and is not refused.
        fd_ = ListenOnLoopback(port_);
        if (fd_ >= 0)
            thread_ = std::thread([this] { Serve(); });
    }

    ~TLoopbackHttpServer()
    {
        stopping_ = true;
        // Wakes the thread blocked in accept. The descriptor is closed only after the join, so its
        // number cannot be given to something else while the thread still uses it.
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        close(fd_);
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/generate_204"; }
    int Requests() const { return requests_; }

private:
    void Serve()
    {
        while (!stopping_) {
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            char request[4096];
            std::string received;
            // A request may arrive in several pieces, so reading goes on to the blank line that
            // ends the headers, or until the client closes.
            while (received.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(client, request, sizeof request, 0);
                if (n <= 0)
                    break;
                received.append(request, static_cast<size_t>(n));
            }
            // Only a GET for this path is counted, though the reply below is sent whatever was
            // asked.
            if (received.rfind("GET /generate_204 ", 0) == 0)
                ++requests_;
            const std::string reply = "HTTP/1.1 " + status_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            // Without this flag, a client that has already hung up would raise SIGPIPE and end the
            // test process.
            send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(client);
        }
    }

    std::string status_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    // Raised by the server thread and read by the test, hence atomic.
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Sets the probe page for one scope. Afterwards the variable is unset, not put back to an earlier
// value.
class TScopedProbeUrl {
public:
    explicit TScopedProbeUrl(const std::string& url) { setenv("AIRLUME_CONNECTION_CHECK_URL", url.c_str(), 1); }
    ~TScopedProbeUrl() { unsetenv("AIRLUME_CONNECTION_CHECK_URL"); }
};

TEST(Connection, AnyHttpAnswerMeansReachable)
{
    for (const char* status : {"204 No Content", "200 OK", "404 Not Found", "500 Internal Server Error"}) {
        TLoopbackHttpServer server(status);
        EXPECT_TRUE(ProbeConnection(server.Url())) << status;
        // Exactly one request, so an error status such as 500 is not tried again.
        EXPECT_EQ(server.Requests(), 1) << status;
    }
}

TEST(Connection, ClosedPortMeansUnreachable)
{
    int port = 0;
    // A port that was bound a moment ago and closed again is known to have no listener, which a
    // fixed number could not promise.
    const int fd = ListenOnLoopback(port);
    ASSERT_GE(fd, 0);
    close(fd);  // nothing listens there now
    EXPECT_FALSE(ProbeConnection("http://127.0.0.1:" + std::to_string(port) + "/"));
}

TEST(Connection, SilentServerTimesOutAsUnreachable)
{
    // The kernel completes the handshake for a listening socket that never
    // accepts, so only the total time-out ends the request.
    int port = 0;
    const int fd = ListenOnLoopback(port);
    ASSERT_GE(fd, 0);
    TConnectionTimeouts shortTimeouts;
    shortTimeouts.connectMs = 200;
    shortTimeouts.totalMs = 300;
    EXPECT_FALSE(ProbeConnection("http://127.0.0.1:" + std::to_string(port) + "/", shortTimeouts));
    // Closed only after the probe; earlier, the connection would be refused and the time-out not
    // tested.
    close(fd);
}

TEST(Connection, OnlyWebAddressesAreOpened)
{
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1:1/", "not a url", ""})
        EXPECT_FALSE(ProbeConnection(url)) << url;
}

TEST(Connection, ProbePageComesFromTheEnvironment)
{
    {
        TScopedProbeUrl probe("http://127.0.0.1:9/check");
        EXPECT_EQ(ConnectionCheckUrl(), "http://127.0.0.1:9/check");
    }
    // With the variable gone the address comes from elsewhere, and it must still be a web address.
    EXPECT_EQ(ConnectionCheckUrl().rfind("http://", 0), 0u);
}

// The environment (a service sets it from its configuration) over the
// settings, the settings over the default.
TEST(Connection, ProbePageByPrecedence)
{
    // The rows go from nothing set, through the setting alone, to both set, where the environment
    // wins. In the last one the environment is empty and so gives way to the setting.
    const struct {
        const char* environment;  // null: unset
        const char* setting;
        const char* asked;
    } rows[] = {
        {nullptr, "", kDefaultConnectionCheckUrl},
        {nullptr, "http://10.0.0.1/ok", "http://10.0.0.1/ok"},
        {"http://127.0.0.1:9/env", "http://10.0.0.1/ok", "http://127.0.0.1:9/env"},
        {"", "https://10.0.0.1/ok", "https://10.0.0.1/ok"},
    };
    for (const auto& row : rows) {
        if (row.environment)
            setenv("AIRLUME_CONNECTION_CHECK_URL", row.environment, 1);
        else
            unsetenv("AIRLUME_CONNECTION_CHECK_URL");
        // The setting outlives the loop's round, so each row sets it, even to nothing, just as it
        // sets or clears the variable.
        SetConnectionCheckSetting(row.setting);
        EXPECT_EQ(ConnectionCheckUrl(), row.asked) << (row.environment ? row.environment : "(unset)") << " "
                                                   << row.setting;
    }
    SetConnectionCheckSetting("");
    unsetenv("AIRLUME_CONNECTION_CHECK_URL");
}

TEST(Connection, OnlyWebAddressesMayBeSet)
{
    for (const char* url : {"http://h/", "https://h/p"})
        EXPECT_TRUE(IsConnectionCheckAddress(url)) << url;
    // The last two lack the colon and begin with a space: a near miss is refused, not repaired.
    for (const char* url : {"", "ftp://h/", "file:///etc/passwd", "HTTP//h", " http://h/"})
        EXPECT_FALSE(IsConnectionCheckAddress(url)) << url;
}

TEST(Connection, ConectadoInternetAsksTheLocalProbePage)
{
    TLoopbackHttpServer server("204 No Content");
    TScopedProbeUrl probe(server.Url());
    // Whether this machine has a network interface up is not ours to choose;
    // the answer must follow it.
    const bool interfaceUp = HasActiveNetworkInterface();
    EXPECT_EQ(ConectadoInternet(), interfaceUp);
    // Without an active interface the answer is no before any request is made, so the server must
    // have counted none.
    EXPECT_EQ(server.Requests(), interfaceUp ? 1 : 0);
}

TEST(Connection, ConectadoInternetIsFalseWhenTheProbePageIsDown)
{
    int port = 0;
    const int fd = ListenOnLoopback(port);
    ASSERT_GE(fd, 0);
    close(fd);
    TScopedProbeUrl probe("http://127.0.0.1:" + std::to_string(port) + "/");
    // False on every machine: either no interface is up, or the closed port refuses the request.
    EXPECT_FALSE(ConectadoInternet());
}

} // namespace
