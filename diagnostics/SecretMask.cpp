#include "diagnostics/SecretMask.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

#include "diagnostics/DestinationText.h"
#include "diagnostics/PrintableText.h"
#include "diagnostics/Utilitario.h"

namespace {

constexpr const char* kMask = "****";

bool IsAlnum(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsSecretWord(const std::string& word)
{
    static const char* const kContained[] = {"token",    "secret", "playpath",   "streamid",   "password",
                                             "passwd",   "passphrase", "credential", "cookie", "header"};
    for (const char* part : kContained)
        if (word.find(part) != std::string::npos)
            return true;
    return StartsWith(word, "pass") || StartsWith(word, "auth") || EndsWith(word, "key") || word == "conn";
}

// --- outputs ------------------------------------------------------------------

bool IsSchemeChar(char c)
{
    return IsAlnum(c) || c == '+' || c == '-' || c == '.';
}

// Whether the text at `at` begins an output of a destination of several
// outputs ("a|b", FFmpeg's tee style): the writer splits at the same places.
// A "|" before anything else stays part of its URL, so a key that holds one
// is masked whole.
bool BeginsOutput(const std::string& text, size_t at)
{
    return BeginsDestination(text, at);
}

// --- name=value pairs -------------------------------------------------------

bool IsNameChar(char c)
{
    return IsAlnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
}

// Whether the name at `nameBegin` stands inside "[...]" within its word, as
// the options before each output of a destination of several outputs do:
// "[f=flv:onfail=ignore]rtmp://...".
bool InsideBrackets(const std::string& text, size_t nameBegin)
{
    for (size_t at = nameBegin; at > 0; --at) {
        const char c = text[at - 1];
        if (c == '[')
            return true;
        if (c == ']' || std::isspace(static_cast<unsigned char>(c)))
            return false;
    }
    return false;
}

// Where the value after the "=" at `equals` begins and ends; a quoted value
// keeps its quotes outside the range. An unquoted value ends before the next
// output, and inside brackets at the closing bracket, so the outputs after it
// keep their own shape.
void ValueRange(const std::string& text, size_t equals, bool bracketed, size_t& begin, size_t& end)
{
    begin = equals + 1;
    while (begin < text.size() && IsBlank(text[begin]))
        ++begin;
    if (begin < text.size() && (text[begin] == '\'' || text[begin] == '"')) {
        const size_t close = text.find(text[begin], begin + 1);
        ++begin;
        end = close == std::string::npos ? text.size() : close;
        return;
    }
    end = begin;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '&' &&
           text[end] != '\'' && text[end] != '"' && !(bracketed && text[end] == ']') &&
           !(text[end] == '|' && BeginsOutput(text, end + 1)))
        ++end;
}

std::string MaskSecretOptions(const std::string& text)
{
    std::string out;
    size_t copied = 0;
    for (size_t equals = text.find('='); equals != std::string::npos; equals = text.find('=', equals + 1)) {
        size_t nameEnd = equals;
        while (nameEnd > copied && IsBlank(text[nameEnd - 1]))
            --nameEnd;
        size_t nameBegin = nameEnd;
        while (nameBegin > copied && IsNameChar(text[nameBegin - 1]))
            --nameBegin;
        if (nameBegin == nameEnd || !IsSecretOptionName(text.substr(nameBegin, nameEnd - nameBegin)))
            continue;
        size_t begin, end;
        ValueRange(text, equals, InsideBrackets(text, nameBegin), begin, end);
        if (begin == end)
            continue;
        out.append(text, copied, begin - copied);
        out += kMask;
        copied = end;
        equals = end > equals ? end - 1 : equals;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// --- URLs ------------------------------------------------------------------

bool EndsUrl(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == '<' || c == '>';
}

// Where the URL that starts at `from` ends: at a character no URL holds, or
// at the "|" before the next output.
size_t UrlEnd(const std::string& text, size_t from)
{
    size_t end = from;
    while (end < text.size() && !EndsUrl(text[end]) && !(text[end] == '|' && BeginsOutput(text, end + 1)))
        ++end;
    return end;
}

bool IsTrailingPunctuation(char c)
{
    return c == '.' || c == ',' || c == ';' || c == ':' || c == ')' || c == ']' || c == '}' || c == '!';
}

bool IsRtmp(const std::string& scheme)
{
    return StartsWith(LowerAscii(scheme), "rtmp");
}

// "user:password@" becomes "user:****@". A password may hold "/" itself, so
// the user information runs to the last "@" of the part before the query.
std::string MaskUserInfo(std::string& rest)
{
    const size_t at = rest.rfind('@');
    if (at == std::string::npos)
        return "";
    const size_t colon = rest.find(':');
    if (colon == std::string::npos || colon > at || rest.find('/') < colon)
        return "";
    const std::string masked = rest.substr(0, colon + 1) + kMask + "@";
    rest.erase(0, at + 1);
    return masked;
}

std::string MaskPath(const std::string& scheme, const std::string& path)
{
    std::vector<std::string> segments;
    for (size_t at = 0; at < path.size();) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at)
            segments.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (segments.size() < 2 || LowerAscii(scheme) == "file")
        return path;
    const size_t kept = IsRtmp(scheme) && segments.size() >= 3 ? 2 : 1;
    std::string out;
    for (size_t i = 0; i < kept; ++i)
        out += "/" + segments[i];
    out += std::string("/") + kMask;
    if (path.back() == '/')
        out += "/";
    return out;
}

// How much of a URL is masked.
enum class EUrlMask {
    Keys,    // where keys go: the path after the application, the query, the fragment, the password
    Tokens,  // only the password and the fragment (secret-named query values are masked as options)
};

std::string MaskUrl(const std::string& scheme, const std::string& afterScheme, EUrlMask mask)
{
    std::string rest = afterScheme;
    std::string tail;
    const size_t query = rest.find_first_of("?#");
    if (query != std::string::npos) {
        const size_t fragment = rest.find('#', query);
        if (rest[query] == '?')
            tail += mask == EUrlMask::Keys ? std::string("?") + kMask : rest.substr(query, fragment - query);
        if (fragment != std::string::npos)
            tail += std::string("#") + kMask;
        rest.erase(query);
    }
    const std::string userInfo = MaskUserInfo(rest);
    const size_t slash = rest.find('/');
    const std::string host = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "" : rest.substr(slash);
    return scheme + "://" + userInfo + host + (mask == EUrlMask::Keys ? MaskPath(scheme, path) : path) + tail;
}

std::string MaskUrls(const std::string& text, EUrlMask mask)
{
    std::string out;
    size_t copied = 0;
    for (size_t mark = text.find("://"); mark != std::string::npos; mark = text.find("://", mark + 3)) {
        size_t begin = mark;
        while (begin > copied && IsSchemeChar(text[begin - 1]))
            --begin;
        if (begin == mark)
            continue;
        size_t end = UrlEnd(text, mark + 3);
        while (end > mark + 3 && IsTrailingPunctuation(text[end - 1]))
            --end;
        out.append(text, copied, begin - copied);
        out += MaskUrl(text.substr(begin, mark - begin), text.substr(mark + 3, end - mark - 3), mask);
        copied = end;
        mark = end > 3 ? end - 3 : end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// --- destinations known whole ------------------------------------------------

struct KnownDestinations {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;  // as given -> masked, longest first
};

KnownDestinations& Known()
{
    static KnownDestinations* known = new KnownDestinations;  // outlives every thread that masks at exit
    return *known;
}

std::string MaskKnownDestinations(const std::string& text)
{
    KnownDestinations& known = Known();
    std::lock_guard lock(known.mutex);
    if (known.shown.empty())
        return text;
    std::string out = text;
    for (const auto& [given, masked] : known.shown)
        for (size_t at = out.find(given); at != std::string::npos; at = out.find(given, at + masked.size()))
            out.replace(at, given.size(), masked);
    return out;
}

void Remember(const std::string& given, const std::string& masked)
{
    if (given.empty() || given == masked)
        return;
    KnownDestinations& known = Known();
    std::lock_guard lock(known.mutex);
    for (const auto& entry : known.shown)
        if (entry.first == given)
            return;
    known.shown.emplace_back(given, masked);
    std::stable_sort(known.shown.begin(), known.shown.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}


// The options in a destination's brackets, "name=value" pairs split at each
// ":" that no backslash escapes and no quote holds: the value of each pair
// whose name carries a secret is masked to its end, blanks and all.
std::string MaskBracketOptions(const std::string& options)
{
    std::string out;
    size_t begin = 0;
    char quote = 0;
    for (size_t at = 0; at <= options.size(); ++at) {
        const char c = at < options.size() ? options[at] : ':';
        if (at < options.size() && c == '\\') {
            ++at;
            continue;
        }
        if (quote) {
            quote = c == quote ? 0 : quote;
            continue;
        }
        if (c == '\'') {
            quote = c;
            continue;
        }
        if (c != ':')
            continue;
        const std::string pair = options.substr(begin, at - begin);
        const size_t equals = pair.find('=');
        if (!out.empty() || begin > 0)
            out += ":";
        out += equals != std::string::npos && IsSecretOptionName(pair.substr(0, equals))
                   ? pair.substr(0, equals + 1) + kMask
                   : pair;
        begin = at + 1;
    }
    return out;
}

} // namespace

std::string MaskDestination(const std::string& destination)
{
    std::string out;
    for (const TDestinationText& d : SplitDestinations(destination)) {
        if (!out.empty())
            out += "|";
        if (d.bracketed)
            out += "[" + MaskBracketOptions(d.options) + (d.closed ? "]" : "");
        const size_t mark = d.target.find("://");
        if (mark == std::string::npos || d.target[0] == '/' || !BeginsDestination(d.target, 0))
            out += MaskStreamSecrets(d.target);
        else
            out += MaskUrl(d.target.substr(0, mark), d.target.substr(mark + 3), EUrlMask::Keys);
    }
    return out;
}

void RememberDestination(const std::string& destination)
{
    for (const std::string& given : {destination, PrintableText(destination)}) {
        Remember(given, MaskDestination(given));
        for (const TDestinationText& d : SplitDestinations(given))
            Remember(d.target, MaskDestination(d.target));
    }
}

bool IsSecretOptionName(const std::string& name)
{
    const std::string lower = LowerAscii(name);
    for (size_t at = 0; at < lower.size();) {
        size_t end = at;
        while (end < lower.size() && IsAlnum(lower[end]))
            ++end;
        if (end > at && IsSecretWord(lower.substr(at, end - at)))
            return true;
        at = end + 1;
    }
    return false;
}

std::string MaskStreamSecrets(const std::string& text)
{
    return MaskUrls(MaskSecretOptions(MaskKnownDestinations(text)), EUrlMask::Keys);
}

std::string MaskTokens(const std::string& text)
{
    return MaskUrls(MaskSecretOptions(text), EUrlMask::Tokens);
}
