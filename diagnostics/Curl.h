// What every HTTP request of the program shares with the HTTP library.
#pragma once

#include <curl/curl.h>

#include <string>

// The library, initialised once for the process; false when it could not be.
bool CurlReady();

struct TCurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Options set one after another: the first failure is kept, the rest skipped.
class TCurlOptions {
public:
    explicit TCurlOptions(CURL* curl) : curl_(curl) {}

    template <class T>
    TCurlOptions& Set(CURLoption option, T value)
    {
        if (code_ == CURLE_OK)
            code_ = curl_easy_setopt(curl_, option, value);
        return *this;
    }
    CURLcode Code() const { return code_; }

private:
    CURL* curl_;
    CURLcode code_ = CURLE_OK;
};

// The options of every request: the URL (only http and https: addresses come
// from outside), the two time-outs, no signals, loopback never through a proxy
// (the environment's list is kept), the answer's body dropped.
CURLcode CurlSetWebRequest(CURL* curl, const std::string& url, long connectMs, long totalMs);
