// A real RTMP ingest server for tests: nginx with its RTMP module, run as a
// child process from a configuration written into its own temporary folder,
// listening on free loopback ports only.
//
//   TNginxRtmp server;
//   ASSERT_TRUE(server.Start()) << server.LastError();
//   writer->OpenOutput(server.Url("test"), 1, "...");
//   server.Stop(); server.Start();   // a bounce: same port, fresh server
//
// The application is "live" (live on, record off; players start at a keyframe:
// wait_key, wait_video). A statistics page (rtmp_stat) on a second loopback
// port tells how many bytes a stream received. With ServeTls, nginx's stream
// module also takes RTMPS on a third port: it ends TLS with the certificate
// given and passes the connection on to the RTMP server; and a fourth port
// serves the files of WebFolder() over HTTPS with the same certificate, and
// takes new ones there by PUT.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

class TNginxRtmp {
public:
    TNginxRtmp();
    ~TNginxRtmp();  // stops the server

    // Starts nginx and waits until the RTMP port accepts connections. The first
    // start picks free ports; later starts use the same ones.
    bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Stops nginx (SIGTERM, then SIGKILL) and waits until it has gone.
    void Stop();
    bool Running();
    // Keeps everything published from the next start on in an FLV file per
    // stream, closed when the stream ends or the server stops.
    void RecordStreams() { record_ = true; }
    std::string Recording(const std::string& stream) const { return dir_.File("records/" + stream + ".flv"); }

    // From the next start on, TLS in front of the RTMP server with this certificate and key.
    void ServeTls(const std::string& certificate, const std::string& key)
    {
        tlsCertificate_ = certificate;
        tlsKey_ = key;
    }

    int Port() const { return rtmpPort_; }
    // rtmp://127.0.0.1:<port>/live/<stream>
    std::string Url(const std::string& stream) const;
    // rtmps://127.0.0.1:<TLS port>/live/<stream>
    std::string TlsUrl(const std::string& stream) const;
    // The folder that HTTPS serves (and plain HTTP too, on the statistics
    // port), and the addresses of a file in it.
    std::string WebFolder() const;
    std::string HttpsUrl(const std::string& file) const;
    std::string HttpUrl(const std::string& file) const;
    // Bytes the server has received on the stream since it was published to
    // this run of nginx; -1 when nobody publishes it (or the page cannot be read).
    int64_t BytesIn(const std::string& stream);
    // The server's number for the connection that publishes the stream (a new
    // publish is a new number); -1 when nobody publishes it.
    int64_t PublisherId(const std::string& stream);
    // Why Start failed, with the tail of nginx's error log.
    const std::string& LastError() const { return lastError_; }
    std::string ErrorLog() const;

private:
    bool WriteConfig();
    std::string RecordDirective() const;
    std::string StatPage();
    std::string PublishedStream(const std::string& stream);

    TTempDir dir_{"airlume-nginx"};
    TChildProcess process_;
    bool ListensAll();

    int rtmpPort_ = 0;
    int statPort_ = 0;
    int tlsPort_ = 0;
    int httpsPort_ = 0;
    std::string tlsCertificate_;
    std::string tlsKey_;
    bool record_ = false;
    std::string lastError_;
};

// A loopback TCP port that nothing listens on at the time of the call.
int FreeLoopbackPort();
// Whether something accepts TCP connections on 127.0.0.1:port.
bool LoopbackPortAccepts(int port);
