// One HTTP(S) POST of an empty form with bounded time-outs, for the requests
// the publisher sends at the end of a broadcast.
#pragma once

#include <string>
#include <vector>

struct THttpPostTimeouts {
    long connectMs = 3000;
    long totalMs = 5000;      // the whole request, connection included
};

struct THttpPostResult {
    bool sent = false;        // an answer came back (of any status)
    long status = 0;          // the HTTP status of the answer
    std::string failure;      // why no answer came, in the HTTP library's words
};

// Posts an empty application/x-www-form-urlencoded body with the given header
// lines ("Name: value"). TLS is verified against the system's certificates,
// or only against the file named by AIRLUME_CA_FILE when that is set.
THttpPostResult PostEmptyForm(const std::string& url, const std::vector<std::string>& headers,
                              const THttpPostTimeouts& timeouts = THttpPostTimeouts());
