#include "diagnostics/Connection.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cstdlib>
#include <memory>

#include "diagnostics/Curl.h"
#include "diagnostics/Utilitario.h"

namespace {

const char* const kDefaultProbeUrl = "http://connectivitycheck.gstatic.com/generate_204";

// Failures of the HTTP library itself, as opposed to the page not answering.
bool IsInternalFailure(CURLcode code)
{
    return code == CURLE_FAILED_INIT || code == CURLE_OUT_OF_MEMORY ||
           code == CURLE_NOT_BUILT_IN;
}

} // namespace

std::string ConnectionCheckUrl()
{
    const char* url = std::getenv("AIRLUME_CONNECTION_CHECK_URL");
    return url && *url ? url : kDefaultProbeUrl;
}

bool HasActiveNetworkInterface()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return true;
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next)
        found = (entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK);
    freeifaddrs(list);
    return found;
}

bool ProbeConnection(const std::string& url, const TConnectionTimeouts& timeouts)
{
    if (!CurlReady())
        return true;
    std::unique_ptr<CURL, TCurlDeleter> handle(curl_easy_init());
    if (!handle)
        return true;
    CURL* curl = handle.get();
    CURLcode code = CurlSetWebRequest(curl, url, timeouts.connectMs, timeouts.totalMs);
    if (code == CURLE_OK)
        code = TCurlOptions(curl).Set(CURLOPT_USERAGENT, ExecutableName().c_str()).Code();
    if (code != CURLE_OK)
        return true;
    code = curl_easy_perform(curl);
    if (code == CURLE_OK)
        return true;
    return IsInternalFailure(code);
}

bool ConectadoInternet()
{
    try {
        if (!HasActiveNetworkInterface())
            return false;
        return ProbeConnection(ConnectionCheckUrl());
    } catch (...) {
        return true;
    }
}
