#include "diagnostics/Connection.h"

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "diagnostics/Utilitario.h"

namespace {

const char* const kDefaultProbeUrl = "http://connectivitycheck.gstatic.com/generate_204";

bool CurlReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Loopback never goes through a proxy, whatever the environment's list says.
std::string NoProxyList()
{
    const char* names[] = {"no_proxy", "NO_PROXY"};
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value)
            return list + "," + value;
    }
    return list;
}

struct TCurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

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
    const std::string noProxy = NoProxyList();
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_URL, url.c_str());
    // The page is named from outside; only a web address may be opened.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
    set(CURLOPT_TIMEOUT_MS, timeouts.totalMs);
    set(CURLOPT_NOPROXY, noProxy.c_str());
    set(CURLOPT_USERAGENT, ExecutableName().c_str());
    set(CURLOPT_WRITEFUNCTION, DiscardBody);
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
