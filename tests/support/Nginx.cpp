/*
 * Writes an nginx configuration into a temporary folder, runs nginx on it and reads the server's
 * state back from its statistics page. Start picks the ports once, rewrites the configuration,
 * launches the child and then probes the listening ports until they accept. BytesIn and
 * PublisherId fetch a new page on each call and search its XML as plain text through
 * PublishedStream and ElementText. The socket helpers give every connect and read a time bound,
 * and ports are claimed per process so that tests running side by side do not collide.
 */
#include "support/Nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// These are absolute paths, so an nginx whose modules are installed elsewhere fails while loading
// its configuration, and Start then reports the error log.
constexpr const char* kRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
constexpr const char* kStreamModule = "/usr/lib/nginx/modules/ngx_stream_module.so";

sockaddr_in LoopbackAddress(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Connects with a short bound so that a stuck listener cannot hold a test.
int ConnectLoopback(int port, int timeoutMs)
{
    // The socket is non-blocking so that connect returns at once and poll can limit the wait. It
    // stays non-blocking for the caller, who must poll before reading, as ReadAll does, and must
    // close it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    auto addr = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        // Being writable only means that the attempt has finished. SO_ERROR tells how: a refused
        // connection also wakes poll, but leaves an error here.
        if (poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
            error == 0)
            return fd;
    }
    close(fd);
    return -1;
}

std::string ReadAll(int fd, int timeoutMs)
{
    std::string text;
    // One deadline covers the whole read, so a peer that trickles data cannot extend it: with 2000
    // ms allowed and 1500 used, the next poll waits 500 at most. Whatever arrived by then is
    // returned, even if it is incomplete.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
            break;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The text between <tag> and </tag> from position `from`, or empty.
std::string ElementText(const std::string& xml, const std::string& tag, size_t from, size_t until)
{
    auto open = xml.find("<" + tag + ">", from);
    if (open == std::string::npos || open >= until)
        return {};
    // Skips the tag name and its two brackets. For "<id>7</id>" with the tag at 0, open becomes 4,
    // the closing tag is found at 5, and the one character between them is returned.
    open += tag.size() + 2;
    auto close = xml.find("</" + tag + ">", open);
    return close == std::string::npos ? std::string() : xml.substr(open, close - open);
}

} // namespace

namespace {

// Between finding a free port and a server binding it, a test in another
// process can be handed the same port by the kernel. A port is therefore also
// claimed under an abstract socket name: the kernel keeps the name for this
// process until it ends, and another test process cannot take it. No file is
// left behind.
bool ClaimPortForThisProcess(int port)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = "airlume-test-port-" + std::to_string(port);
    // The copy starts at the second byte: the first stays zero from the initialisation, which is
    // what puts the name in the abstract namespace instead of the file system.
    name.copy(addr.sun_path + 1, sizeof addr.sun_path - 2);
    // In the abstract namespace the length decides where the name ends, not a terminator. Port
    // 40000 gives a name of 23 characters, so 24 bytes of sun_path count, with the leading zero.
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the claim lasts as long as the process
}

int KernelFreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Port 0 asks the kernel to choose, and getsockname tells which port it chose. The socket is
    // closed before returning so that the server can bind the port itself; 0 as a result means
    // failure.
    auto addr = LoopbackAddress(0);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

} // namespace

int FreeLoopbackPort()
{
    // A claim also fails when this process already holds the name, so repeated calls in one
    // process give different ports. Another candidate is then drawn, up to 100 times, before
    // giving up with 0.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = KernelFreeLoopbackPort();
        if (port == 0)
            return 0;
        if (ClaimPortForThisProcess(port))
            return port;
    }
    return 0;
}

bool LoopbackPortAccepts(int port)
{
    int fd = ConnectLoopback(port, 200);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

TNginxRtmp::TNginxRtmp() = default;

TNginxRtmp::~TNginxRtmp()
{
    Stop();
}

std::string TNginxRtmp::RecordDirective() const
{
    // With record_unique off, nginx adds no time stamp to the file name, and Recording() relies on
    // that to find "<stream>.flv". The folder is created here, before nginx is launched.
    if (!record_)
        return "record off;";
    std::error_code ignored;
    std::filesystem::create_directories(dir_.File("records"), ignored);
    return "record all; record_path " + dir_.File("records") + "; record_unique off;";
}

bool TNginxRtmp::WriteConfig()
{
    const std::string& d = dir_.Path();
    std::ofstream conf(dir_.File("nginx.conf"), std::ios::trunc);
    conf << "load_module " << kRtmpModule << ";\n";
    // The stream module is loaded only when TLS is wanted, so plain RTMP tests do not need it
    // installed. nginx accepts load_module only ahead of the blocks that follow.
    if (!tlsCertificate_.empty())
        conf << "load_module " << kStreamModule << ";\n";
    // Without daemon and master mode, nginx stays the very process that was launched, so Running
    // and Stop act on the server itself. The pid, log and temporary paths all point into the
    // test's folder, away from system folders that an ordinary user may be unable to write.
    conf << "daemon off;\n"
         << "master_process off;\n"
         << "pid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log info;\n"
         << "events { worker_connections 64; }\n"
         << "rtmp {\n"
         << "  access_log " << d << "/rtmp-access.log;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << rtmpPort_ << ";\n"
         << "    chunk_size 4096;\n"
         << "    application live { live on; wait_key on; wait_video on; " << RecordDirective() << " }\n"
         << "  }\n"
         << "}\n"
         << "http {\n"
         << "  access_log off;\n"
         << "  client_body_temp_path " << d << "/client_body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << statPort_ << ";\n"
         << "    location /stat { rtmp_stat all; }\n"
         << "    location / { root " << WebFolder() << "; }\n"
         << "  }\n";
    // This second server sits inside the http block, whose closing brace is written only
    // afterwards. Missing folders in the path of a PUT are created by create_full_put_path.
    if (!tlsCertificate_.empty())
        conf << "  server {\n"
             << "    listen 127.0.0.1:" << httpsPort_ << " ssl;\n"
             << "    ssl_certificate " << tlsCertificate_ << ";\n"
             << "    ssl_certificate_key " << tlsKey_ << ";\n"
             << "    root " << WebFolder() << ";\n"
             << "    dav_methods PUT DELETE;\n"
             << "    create_full_put_path on;\n"
             << "  }\n";
    conf << "}\n";
    if (!tlsCertificate_.empty())
        conf << "stream {\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << tlsPort_ << " ssl;\n"
             << "    ssl_certificate " << tlsCertificate_ << ";\n"
             << "    ssl_certificate_key " << tlsKey_ << ";\n"
             << "    proxy_pass 127.0.0.1:" << rtmpPort_ << ";\n"
             << "  }\n"
             << "}\n";
    return static_cast<bool>(conf);
}

bool TNginxRtmp::Start(std::chrono::milliseconds timeout)
{
    lastError_.clear();
    // A running server is left as it is, so a changed RecordStreams or ServeTls setting takes
    // effect only after Stop and another Start.
    if (process_.Running())
        return true;
    // A zero RTMP port marks the first start. All four ports are taken then, even without TLS, so
    // that ServeTls can be called between two runs.
    if (rtmpPort_ == 0) {
        rtmpPort_ = FreeLoopbackPort();
        statPort_ = FreeLoopbackPort();
        tlsPort_ = FreeLoopbackPort();
        httpsPort_ = FreeLoopbackPort();
        if (rtmpPort_ == 0 || statPort_ == 0 || tlsPort_ == 0 || httpsPort_ == 0 || rtmpPort_ == statPort_) {
            lastError_ = "no free loopback port";
            return false;
        }
    }
    if (!WriteConfig()) {
        lastError_ = "cannot write " + dir_.File("nginx.conf");
        return false;
    }
    if (!process_.Start({"nginx", "-p", dir_.Path(), "-e", dir_.File("error.log"), "-c", dir_.File("nginx.conf")},
                        dir_.File("nginx.out"))) {
        lastError_ = process_.Error();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The ports are probed before the clock is checked, so even a very short timeout gets one full
    // round. A child that has exited is reported at once with its log instead of being waited for;
    // one that runs but does not listen is stopped before returning.
    while (!ListensAll()) {
        if (!process_.Running()) {
            lastError_ = "nginx exited at start: " + ErrorLog();
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            lastError_ = "nginx did not listen on 127.0.0.1:" + std::to_string(rtmpPort_) + ": " + ErrorLog();
            Stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool TNginxRtmp::ListensAll()
{
    // The TLS ports are probed only with a certificate set: without one the configuration does not
    // listen on them, and waiting for them would make every start time out.
    return LoopbackPortAccepts(rtmpPort_) && LoopbackPortAccepts(statPort_) &&
           (tlsCertificate_.empty() || (LoopbackPortAccepts(tlsPort_) && LoopbackPortAccepts(httpsPort_)));
}

void TNginxRtmp::Stop()
{
    process_.Stop(SIGTERM, std::chrono::seconds(5));
}

bool TNginxRtmp::Running()
{
    return process_.Running();
}

std::string TNginxRtmp::Url(const std::string& stream) const
{
    return "rtmp://127.0.0.1:" + std::to_string(rtmpPort_) + "/live/" + stream;
}

std::string TNginxRtmp::TlsUrl(const std::string& stream) const
{
    return "rtmps://127.0.0.1:" + std::to_string(tlsPort_) + "/live/" + stream;
}

std::string TNginxRtmp::WebFolder() const
{
    // Creating a folder that already exists is no error, so this can be called at any time, also
    // before Start to put files in place.
    std::error_code ignored;
    std::filesystem::create_directories(dir_.File("www"), ignored);
    return dir_.File("www");
}

std::string TNginxRtmp::HttpsUrl(const std::string& file) const
{
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + "/" + file;
}

std::string TNginxRtmp::HttpUrl(const std::string& file) const
{
    return "http://127.0.0.1:" + std::to_string(statPort_) + "/" + file;
}

std::string TNginxRtmp::ErrorLog() const
{
    std::ifstream in(dir_.File("error.log"));
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    // Only the last 3000 bytes are kept, since the reason for an exit stands at the end of the
    // log.
    return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
}

std::string TNginxRtmp::StatPage()
{
    int fd = ConnectLoopback(statPort_, 500);
    if (fd < 0)
        return {};
    // HTTP/1.0 without keep-alive makes the server close the connection after the page, which ends
    // ReadAll by end of file instead of by its two-second limit. The response headers stay in the
    // text; the tag searches pass over them.
    std::string request = "GET /stat HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string page;
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()))
        page = ReadAll(fd, 2000);
    close(fd);
    return page;
}

// The <stream> element of the stream while somebody publishes it; empty when nobody does.
std::string TNginxRtmp::PublishedStream(const std::string& stream)
{
    const std::string xml = StatPage();
    size_t at = 0;
    for (;;) {
        const auto start = xml.find("<stream>", at);
        if (start == std::string::npos)
            return {};
        const auto end = xml.find("</stream>", start);
        if (end == std::string::npos)
            return {};
        const std::string element = xml.substr(start, end - start);
        // A stream that only has players waiting can be listed too, so the name alone is not
        // enough. ElementText takes the first name in the element.
        if (ElementText(element, "name", 0, element.size()) == stream &&
            element.find("<publishing/>") != std::string::npos)
            return element;
        at = end;
    }
}

int64_t TNginxRtmp::BytesIn(const std::string& stream)
{
    const std::string element = PublishedStream(stream);
    const std::string bytes = ElementText(element, "bytes_in", 0, element.size());
    // A published stream that has received nothing yet gives 0, which is different from the -1 for
    // no publisher.
    return bytes.empty() ? -1 : std::strtoll(bytes.c_str(), nullptr, 10);
}

int64_t TNginxRtmp::PublisherId(const std::string& stream)
{
    const std::string element = PublishedStream(stream);
    // The publishing client is the one whose element says so.
    for (size_t at = element.find("<client>"); at != std::string::npos; at = element.find("<client>", at + 1)) {
        const size_t end = element.find("</client>", at);
        if (end == std::string::npos)
            break;
        // Cutting out one client at a time keeps the marker and the id together; searching the
        // whole stream element could return a player's id.
        const std::string client = element.substr(at, end - at);
        if (client.find("<publishing/>") == std::string::npos)
            continue;
        const std::string id = ElementText(client, "id", 0, client.size());
        return id.empty() ? -1 : std::strtoll(id.c_str(), nullptr, 10);
    }
    return -1;
}
