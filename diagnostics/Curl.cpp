/*
 * Initialises libcurl once for the process and gives each request the same limits, proxy
 * exceptions and body handling.
 */
#include "diagnostics/Curl.h"

#include <cstdlib>
#include <mutex>

namespace {

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    // Returning fewer bytes than were offered would make libcurl abort the transfer with a write
    // error.
    return size * count;
}

std::string NoProxyList()
{
    const char* names[] = {"no_proxy", "NO_PROXY"};
    std::string list = "localhost,127.0.0.1,::1";
    // The lower-case name wins; the other is read only when it is unset or empty. With
    // no_proxy=lan the list ends in "::1,lan".
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value)
            return list + "," + value;
    }
    return list;
}

} // namespace

bool CurlReady()
{
    static std::once_flag once;
    static bool ready = false;
    // Threads arriving meanwhile wait here; a failed start is remembered, not retried.
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

CURLcode CurlSetWebRequest(CURL* curl, const std::string& url, long connectMs, long totalMs)
{
    // The library keeps its own copies of the texts.
    const std::string noProxy = NoProxyList();
    return TCurlOptions(curl)
        .Set(CURLOPT_URL, url.c_str())
        .Set(CURLOPT_PROTOCOLS_STR, "http,https")
        .Set(CURLOPT_NOSIGNAL, 1L)
        .Set(CURLOPT_CONNECTTIMEOUT_MS, connectMs)
        .Set(CURLOPT_TIMEOUT_MS, totalMs)
        .Set(CURLOPT_NOPROXY, noProxy.c_str())
        .Set(CURLOPT_WRITEFUNCTION, DiscardBody)
        .Code();
}
