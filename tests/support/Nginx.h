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
// port tells how many bytes a stream received.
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

    int Port() const { return rtmpPort_; }
    // rtmp://127.0.0.1:<port>/live/<stream>
    std::string Url(const std::string& stream) const;
    // Bytes the server has received on the stream since it was published to
    // this run of nginx; -1 when nobody publishes it (or the page cannot be read).
    int64_t BytesIn(const std::string& stream);
    // Why Start failed, with the tail of nginx's error log.
    const std::string& LastError() const { return lastError_; }
    std::string ErrorLog() const;

private:
    bool WriteConfig();
    std::string RecordDirective() const;
    std::string StatPage();

    TTempDir dir_{"airlume-nginx"};
    TChildProcess process_;
    int rtmpPort_ = 0;
    int statPort_ = 0;
    bool record_ = false;
    std::string lastError_;
};

// A loopback TCP port that nothing listens on at the time of the call.
int FreeLoopbackPort();
// Whether something accepts TCP connections on 127.0.0.1:port.
bool LoopbackPortAccepts(int port);
