// A loopback HTTP or HTTPS server (graph_server.py run with python3) that
// records the requests it gets, or one that accepts and never answers. HTTPS
// uses a self-signed certificate made for the test, trusted only by whoever is
// given CaFile() (the publisher reads it from AIRLUME_CA_FILE).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

class TGraphServer {
public:
    enum class EMode { Http, Https, Silent };

    bool Start(EMode mode);
    const std::string& LastError() const { return error_; }
    // Ends the server; its connections close with it.
    void Stop() { process_.Stop(); }

    // http(s)://127.0.0.1:<port>/
    std::string BaseUrl() const;
    std::string CaFile() const { return dir_.File("cert.pem"); }
    // Every request so far, one JSON line each (keys sorted, headers in lower case).
    std::vector<std::string> Requests() const;

private:
    bool MakeCertificate();

    TTempDir dir_{"airlume-graph"};
    TChildProcess process_;
    EMode mode_ = EMode::Http;
    int port_ = 0;
    std::string error_;
};
