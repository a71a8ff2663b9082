// A private certificate authority made for one test (openssl, run without a
// shell), in its own temporary folder: its certificate is what ca_file names,
// and it signs the certificates of the test's TLS servers. Nothing the system
// trusts signs them, so a client that checks refuses them unless told of it.
#pragma once

#include <string>
#include <vector>

#include "support/TempDir.h"

class TTestAuthority {
public:
    // Makes the authority's key and certificate.
    bool Make();
    // A server's key and certificate signed by the authority, made out to
    // altName ("IP:127.0.0.1", "DNS:elsewhere.test"); their paths.
    bool Issue(const std::string& name, const std::string& altName, std::string& certificate, std::string& key);

    std::string CaFile() const { return dir_.File("authority.pem"); }
    const std::string& LastError() const { return error_; }

private:
    bool Run(const std::string& step, const std::vector<std::string>& argv);

    TTempDir dir_{"airlume-authority"};
    int serial_ = 1000;
    std::string error_;
};

// Whether openssl and nginx's stream module (TLS in front of the RTMP server) are installed.
bool TlsServerInstalled();

class TNginxRtmp;

// Makes the authority, issues a certificate for 127.0.0.1 and starts the
// server with TLS in front of it; empty, or what went wrong.
std::string StartTlsServer(TTestAuthority& authority, TNginxRtmp& server);
