/*
 * Sends one blocking POST with no body through libcurl and folds the outcome into a
 * THttpPostResult. A failure in setup or transfer returns early with sent false and a reason in
 * failure. Any HTTP answer counts as sent, so a 404 gives sent true and status 404, and judging it
 * is left to the caller.
 */
#include "control/HttpPost.h"

#include <cstdlib>
#include <memory>

#include "diagnostics/Curl.h"

namespace {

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
        // Append returns the new head, or null with the old list untouched. Ownership is released
        // only after success, so an early return still frees the headers gathered so far.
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
    TCurlOptions options(curl);
    // The explicit empty field with size 0 keeps libcurl from asking its read callback for a body.
    options.Set(CURLOPT_POST, 1L)
        .Set(CURLOPT_POSTFIELDS, "")
        .Set(CURLOPT_POSTFIELDSIZE, 0L)
        .Set(CURLOPT_HTTPHEADER, headerList.get())
        .Set(CURLOPT_SSL_VERIFYPEER, 1L)
        .Set(CURLOPT_SSL_VERIFYHOST, 2L)
        .Set(CURLOPT_ERRORBUFFER, errorText);
    // Clearing CAPATH keeps a default certificate directory from being accepted beside the named
    // file.
    if (const char* caFile = std::getenv("AIRLUME_CA_FILE"); caFile && *caFile)
        options.Set(CURLOPT_CAINFO, caFile).Set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    CURLcode code = CurlSetWebRequest(curl, url, timeouts.connectMs, timeouts.totalMs);
    if (code == CURLE_OK)
        code = options.Code();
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
