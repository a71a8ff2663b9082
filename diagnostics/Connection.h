// The parts of the connection check, apart so tests can run them against a
// loopback server without depending on the machine's interfaces.
#pragma once

#include <string>

struct TConnectionTimeouts {
    long connectMs = 3000;
    long totalMs = 5000;
};

// The per-instance settings key (with the instance number) naming the probe page.
constexpr const char* kConnectionCheckKey = "ConnectionCheckURL";
// The page the connection check asks when nothing names another.
constexpr const char* kDefaultConnectionCheckUrl = "http://connectivitycheck.gstatic.com/generate_204";

// The probe page: AIRLUME_CONNECTION_CHECK_URL when set (a service sets it from
// its configuration), else the page of the settings, else the default.
std::string ConnectionCheckUrl();
// The page the settings name; empty for none. Set at start-up, read by the checks.
void SetConnectionCheckSetting(const std::string& url);
// Whether the text is an address the check may open: http:// or https://.
bool IsConnectionCheckAddress(const std::string& url);

// Whether a network interface other than loopback is up. Internal failures
// count as yes.
bool HasActiveNetworkInterface();

// Whether an HTTP GET of the URL gets any answer (even 404) in time. A refused
// connection, a time-out or an unknown host is false; a failure of the HTTP
// library itself is true.
bool ProbeConnection(const std::string& url,
                     const TConnectionTimeouts& timeouts = TConnectionTimeouts());
