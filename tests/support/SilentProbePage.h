// A probe page on loopback that never answers: the kernel completes each
// connection, and nobody says a word until the test hangs up.
#pragma once

#include <string>
#include <vector>

class TSilentProbePage {
public:
    TSilentProbePage();
    ~TSilentProbePage();
    TSilentProbePage(const TSilentProbePage&) = delete;
    TSilentProbePage& operator=(const TSilentProbePage&) = delete;

    bool Ready() const { return port_ != 0; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/generate_204"; }
    // Whether a connection waits to be taken.
    bool Asked() const;
    // Takes the connections that have come, waiting up to the time for the
    // first; gives how many were taken so far.
    size_t Take(int timeoutMs);
    // Ends every taken connection without a word.
    void HangUp();

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
};
