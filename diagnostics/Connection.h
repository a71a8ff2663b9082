// The parts of the connection check, apart so tests can run them against a
// loopback server without depending on the machine's interfaces.
#pragma once

#include <string>

struct TConnectionTimeouts {
    long connectMs = 3000;
    long totalMs = 5000;
};

// The probe page: AIRLUME_CONNECTION_CHECK_URL when set, else a public page.
std::string ConnectionCheckUrl();

// Whether a network interface other than loopback is up. Internal failures
// count as yes.
bool HasActiveNetworkInterface();

// Whether an HTTP GET of the URL gets any answer (even 404) in time. A refused
// connection, a time-out or an unknown host is false; a failure of the HTTP
// library itself is true.
bool ProbeConnection(const std::string& url,
                     const TConnectionTimeouts& timeouts = TConnectionTimeouts());
