/*
 * Runs a Python test server as a child process and exchanges everything with it through files in
 * one temporary folder: the child is handed a path for its port and one for its request log. The
 * port is known only after Start has read it back, so BaseUrl is meaningful only once Start has
 * returned true. Requests rereads the log on each call.
 */
#include "support/GraphServer.h"

#include <fstream>
#include <sstream>
#include <thread>

bool TGraphServer::MakeCertificate()
{
    // The address goes into subjectAltName because TLS clients match an IP address there, and
    // -nodes leaves the key without a passphrase that nobody could type.
    TProcessResult made = RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                      "-keyout", dir_.File("key.pem"), "-out", dir_.File("cert.pem")},
                                     std::chrono::seconds(60));
    if (!made.Succeeded())
        error_ = "openssl: " + made.error + made.err;
    return made.Succeeded();
}

bool TGraphServer::Start(EMode mode)
{
    mode_ = mode;
    std::vector<std::string> argv{"python3", std::string(AIRLUME_SOURCE_DIR) + "/tests/support/graph_server.py",
                                  "--port-file", dir_.File("port"), "--log", dir_.File("requests.log")};
    if (mode == EMode::Https) {
        if (!MakeCertificate())
            return false;
        argv.insert(argv.end(), {"--cert", dir_.File("cert.pem"), "--key", dir_.File("key.pem")});
    }
    if (mode == EMode::Silent)
        argv.push_back("--silent");
    if (!process_.Start(argv, dir_.File("server.txt"))) {
        error_ = process_.Error();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A missing or still empty port file just fails the extraction and is tried again 20 ms later.
    // A child that has already ended breaks the loop, so a crash at start does not cost the full
    // 20 seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(dir_.File("port"));
        if (in >> port_ && port_ > 0)
            return true;
        if (!process_.Running())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream log(dir_.File("server.txt"));
    std::stringstream s;
    s << log.rdbuf();
    error_ = "the test server did not start: " + s.str();
    return false;
}

std::string TGraphServer::BaseUrl() const
{
    return std::string(mode_ == EMode::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<std::string> TGraphServer::Requests() const
{
    std::vector<std::string> lines;
    std::ifstream in(dir_.File("requests.log"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}
