/*
 * Decides whether the machine is online in two steps: an interface other than loopback must be up,
 * then the probe page must answer. Where the check itself cannot be carried out the result is
 * true, so a local failure is not taken for a lost connection. The page's address is looked up
 * anew at each check, so a changed setting counts from the next one.
 */
#include "diagnostics/Connection.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "diagnostics/Curl.h"
#include "diagnostics/Utilitario.h"

namespace {

std::mutex g_settingMutex;
std::string g_settingUrl;

// Failures of the HTTP library itself, as opposed to the page not answering.
bool IsInternalFailure(CURLcode code)
{
    return code == CURLE_FAILED_INIT || code == CURLE_OUT_OF_MEMORY ||
           code == CURLE_NOT_BUILT_IN;
}

} // namespace

std::string ConnectionCheckUrl()
{
    // A variable that is set but empty counts as unset.
    if (const char* url = std::getenv("AIRLUME_CONNECTION_CHECK_URL"); url && *url)
        return url;
    std::lock_guard lock(g_settingMutex);
    return g_settingUrl.empty() ? kDefaultConnectionCheckUrl : g_settingUrl;
}

void SetConnectionCheckSetting(const std::string& url)
{
    std::lock_guard lock(g_settingMutex);
    g_settingUrl = url;
}

bool IsConnectionCheckAddress(const std::string& url)
{
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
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
    // An error status such as 404 also ends in CURLE_OK, since the request does not ask libcurl to
    // fail on it.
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
