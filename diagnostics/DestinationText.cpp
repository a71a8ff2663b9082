/*
 * Splits a destination text into single destinations and checks whether one suits a recording or a
 * streaming instance. SplitDestinations cuts at a "|" only where BeginsDestination accepts what
 * follows, and Describe parts the bracketed options from the target; the two checks after it build
 * on that list. SplitTeeOutputs stands apart, following backslashes and quotes without looking at
 * what comes next.
 */
#include "diagnostics/DestinationText.h"

#include <cctype>

namespace {

bool IsSchemeChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Where the bracket that opens at `open` closes; npos when it does not.
size_t ClosingBracket(const std::string& text, size_t open)
{
    // A backslash skips the character after it, so in "[a\]b]" the bracket closes at index 5, not
    // 3.
    for (size_t at = open + 1; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == ']')
            return at;
    }
    return std::string::npos;
}

TDestinationText Describe(const std::string& text)
{
    TDestinationText d;
    d.text = text;
    d.target = text;
    if (text.empty() || text.front() != '[')
        return d;
    d.bracketed = true;
    const size_t close = ClosingBracket(text, 0);
    // With no closing bracket, everything after "[" counts as options and the target stays empty.
    if (close == std::string::npos) {
        d.closed = false;
        d.options = text.substr(1);
        d.target.clear();
        return d;
    }
    d.options = text.substr(1, close - 1);
    d.target = text.substr(close + 1);
    return d;
}

} // namespace

bool BeginsDestination(const std::string& text, size_t at)
{
    if (at >= text.size())
        return false;
    if (text[at] == '[' || text[at] == '/')
        return true;
    size_t end = at;
    while (end < text.size() && IsSchemeChar(text[end]))
        ++end;
    // Requiring end > at refuses "://host", which has no scheme before the colon.
    return end > at && text.compare(end, 3, "://") == 0;
}

std::vector<TDestinationText> SplitDestinations(const std::string& text)
{
    std::vector<TDestinationText> list;
    size_t begin = 0;
    size_t at = 0;
    while (at < text.size()) {
        // A bracket holds its options whole: a "|" inside it separates nothing.
        if (at == begin && text[at] == '[') {
            const size_t close = ClosingBracket(text, at);
            // The unclosed rest is not searched for separators; it becomes the last entry whole.
            if (close == std::string::npos)
                break;
            at = close + 1;
            continue;
        }
        if (text[at] == '|' && BeginsDestination(text, at + 1)) {
            list.push_back(Describe(text.substr(begin, at - begin)));
            begin = at + 1;
        }
        ++at;
    }
    // Added even when empty, so the list has at least one entry and NamesSeveralDestinations can
    // call front().
    list.push_back(Describe(text.substr(begin)));
    return list;
}

bool NamesSeveralDestinations(const std::string& text)
{
    const auto list = SplitDestinations(text);
    return list.size() > 1 || list.front().bracketed;
}

std::string DestinationKindProblem(const std::string& text, bool recording)
{
    if (text.empty() || NamesSeveralDestinations(text))
        return "";
    // BeginsDestination also accepts a leading "/", so paths are ruled out first; bracketed texts
    // have already returned.
    const bool url = text[0] != '/' && BeginsDestination(text, 0);
    std::string scheme = url ? text.substr(0, text.find("://")) : "";
    for (char& c : scheme)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const bool fileUrl = scheme == "file";
    if (recording && url && !fileUrl)
        return "a recording instance records into a folder, and the destination is a URL";
    if (!recording && (!url || fileUrl))
        return "a streaming instance sends to a URL (rtmp://, srt://...), and the destination is none";
    return "";
}

std::vector<std::string> SplitTeeOutputs(const std::string& text)
{
    std::vector<std::string> outputs;
    std::string current;
    char quote = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // The backslash is kept with the character it escapes, inside quotes too: "a\|b|c" gives
        // "a\|b" and "c".
        if (c == '\\' && at + 1 < text.size()) {
            current += c;
            current += text[++at];
        } else if (quote) {
            current += c;
            if (c == quote)
                quote = 0;
        } else if (c == '\'') {
            current += c;
            quote = c;
        } else if (c == '|') {
            outputs.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last output has no "|" after it; a quote left open keeps the rest of the text in it.
    outputs.push_back(current);
    return outputs;
}
