#include "control/HttpPost.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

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

struct TCurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct TSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

THttpPostResult PostEmptyForm(const std::string& url, const std::vector<std::string>& headers,
                              const THttpPostTimeouts& timeouts)
{
    THttpPostResult result;
    if (!CurlReady()) {
        result.failure = "the HTTP library could not start";
        return result;
    }
    std::unique_ptr<CURL, TCurlDeleter> handle(curl_easy_init());
    if (!handle) {
        result.failure = "the HTTP library could not start";
        return result;
    }
    std::unique_ptr<curl_slist, TSlistDeleter> headerList;
    for (const std::string& header : headers) {
        curl_slist* grown = curl_slist_append(headerList.get(), header.c_str());
        if (!grown) {
            result.failure = "out of memory";
            return result;
        }
        headerList.release();
        headerList.reset(grown);
    }

    CURL* curl = handle.get();
    char errorText[CURL_ERROR_SIZE] = {};
    const char* caFile = std::getenv("AIRLUME_CA_FILE");
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_URL, url.c_str());
    // The address comes from another program's file: only a web address may be opened.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
    set(CURLOPT_TIMEOUT_MS, timeouts.totalMs);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, "");
    set(CURLOPT_POSTFIELDSIZE, 0L);
    set(CURLOPT_HTTPHEADER, headerList.get());
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile && *caFile) {
        set(CURLOPT_CAINFO, caFile);
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_WRITEFUNCTION, DiscardBody);
    set(CURLOPT_ERRORBUFFER, errorText);
    if (code != CURLE_OK) {
        result.failure = curl_easy_strerror(code);
        return result;
    }
    code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        result.failure = errorText[0] ? errorText : curl_easy_strerror(code);
        return result;
    }
    result.sent = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}
