/*
 * Masks the parts of a stream URL that may hold secrets: the password, the whole query and the
 * last of several path segments. The URL is cut into authority, path and query, each is masked by
 * itself, and they are joined again behind the scheme. Text without "://" is returned unchanged.
 */
#include "media/SecretMask.h"

#include <vector>

namespace {

constexpr const char* kMask = "****";

// "user:password@" becomes "user:****@".
std::string MaskUserInfo(const std::string& authority)
{
    auto at = authority.rfind('@');
    if (at == std::string::npos)
        return authority;
    auto colon = authority.find(':');
    // A colon behind the '@' belongs to the port, as in "user@host:1935", so there is no password
    // to mask.
    if (colon == std::string::npos || colon > at)
        return authority;
    return authority.substr(0, colon + 1) + kMask + authority.substr(at);
}

} // namespace

std::string MaskStreamSecrets(const std::string& destination)
{
    auto scheme = destination.find("://");
    if (scheme == std::string::npos)
        return destination;

    std::string rest = destination.substr(scheme + 3);
    std::string query;
    if (auto q = rest.find('?'); q != std::string::npos) {
        query = std::string("?") + kMask;
        rest.erase(q);
    }
    std::string authority = rest, path;
    if (auto slash = rest.find('/'); slash != std::string::npos) {
        authority = rest.substr(0, slash);
        path = rest.substr(slash);
    }

    // The last of two or more path segments is the stream key (rtmp://host/app/KEY).
    std::vector<size_t> starts;
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] != '/')
            starts.push_back(i + 1);
    if (starts.size() >= 2) {
        size_t last = starts.back();
        size_t end = path.find('/', last);
        path = path.substr(0, last) + kMask + (end == std::string::npos ? "" : path.substr(end));
    }
    return destination.substr(0, scheme + 3) + MaskUserInfo(authority) + path + query;
}
