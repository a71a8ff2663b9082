/*
 * Turns the writer's configuration text into a TWriterConfig in one scan from left to right.
 * ParseWriterConfig cuts the text into pairs and free words, ReadQuotedValue takes a pair's value,
 * and ApplyPair either checks it into a typed field or files it in one of three option lists. The
 * scan fills a local configuration that replaces the caller's only once the whole text has parsed,
 * so a failure hands back nothing but the error message.
 */
#include "media/ffmpeg/output/WriterConfig.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "media/TextCase.h"
#include "media/ffmpeg/common/LogOnce.h"

namespace {

bool IsBlank(char c)
{
    // The cast is needed because isspace is undefined for negative values, which bytes of
    // non-ASCII text are where char is signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
}

// Takes the text only as a whole and leaves `value` alone on failure. strtol skips leading blanks
// and accepts a sign, so " 25" and "+25" pass, while "25 " fails on what follows the digits.
bool ParseInt(const std::string& text, int low, int high, int& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear it, so an older error would
    // otherwise be taken for this call's.
    errno = 0;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// Keeps one entry per name, at the place of its first appearance and with its last value: a='1'
// b='2' a='3' gives a=3, b=2.
void Upsert(std::vector<TWriterOption>& options, const std::string& name, const std::string& value)
{
    for (auto& option : options)
        if (option.name == name) {
            option.value = value;
            return;
        }
    options.push_back({name, value});
}

std::string BadValue(const std::string& name, const std::string& value, const std::string& expected)
{
    return "bad value '" + value + "' for " + name + " (" + expected + ")";
}

// Applies one pair; false with the reason when a known name gets a value it cannot use.
bool ApplyPair(const std::string& name, const std::string& value, TWriterConfig& c, std::string& error)
{
    if (name == "format") {
        c.format = AsciiLower(value);
    } else if (name == "video::codec") {
        c.videoCodec = value;
    } else if (name == "video::size") {
        // In these returns the comma operator stores the message first and then yields false.
        if (!ParseFrameSize(value, c.width, c.height))
            return error = BadValue(name, value, "expected WIDTHxHEIGHT"), false;
    } else if (name == "video::bitrate" || name == "video::b") {
        if (!ParseBitrate(value, c.videoBitrate))
            return error = BadValue(name, value, "expected bits per second such as 3000000, 3000k or 3M"), false;
    } else if (name == "video::gop" || name == "video::g") {
        if (!ParseInt(value, 1, 100000, c.gop))
            return error = BadValue(name, value, "expected frames between keyframes, 1 to 100000"), false;
    } else if (name == "video::preset") {
        c.preset = value;
    } else if (name == "audio::codec") {
        c.audioCodec = value;
    } else if (name == "audio::bitrate" || name == "audio::b") {
        if (!ParseBitrate(value, c.audioBitrate))
            return error = BadValue(name, value, "expected bits per second such as 128000 or 128k"), false;
    } else if (name == "audio::samplerate" || name == "audio::sample_rate" || name == "audio::ar") {
        if (!ParseInt(value, 8000, 192000, c.sampleRate))
            return error = BadValue(name, value, "expected 8000 to 192000"), false;
    } else if (name == "audio::channels" || name == "audio::ac") {
        if (!ParseInt(value, 1, 8, c.channels))
            return error = BadValue(name, value, "expected 1 to 8"), false;
    } else if (name.rfind("video::", 0) == 0) {
        // Reached only by names that no branch above knows, so the prefix tests have to stay below
        // them. Both prefixes are seven characters long: video::profile is kept as "profile".
        Upsert(c.videoOptions, name.substr(7), value);
    } else if (name.rfind("audio::", 0) == 0) {
        Upsert(c.audioOptions, name.substr(7), value);
    } else {
        Upsert(c.otherOptions, name, value);
    }
    return true;
}

// Reads a quoted value after '=' (' or "), up to the same quote.
bool ReadQuotedValue(const std::string& text, size_t& pos, const std::string& name, std::string& value,
                     std::string& error)
{
    // Expects `pos` on the opening quote and leaves it just behind the closing one. There is no
    // escape character, but the other kind of quote may stand inside the value.
    char quote = text[pos];
    size_t close = text.find(quote, pos + 1);
    if (close == std::string::npos)
        return error = "malformed pair " + name + "=" + text.substr(pos, 24) + ": the quote is not closed", false;
    value = text.substr(pos + 1, close - pos - 1);
    pos = close + 1;
    // Without this test a='1'b='2' would pass as two pairs.
    if (pos < text.size() && !IsBlank(text[pos]))
        return error = "malformed pair " + name + "=" + quote + value + quote + ": text follows the closing quote",
               false;
    return true;
}

bool IsQuote(const std::string& text, size_t pos)
{
    return pos < text.size() && (text[pos] == '\'' || text[pos] == '"');
}

} // namespace

bool ParseBitrate(const std::string& text, int64_t& bitsPerSecond)
{
    // Keeps out what strtod would accept by itself: leading blanks, a sign, "inf" and "nan".
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
        return false;
    char* end = nullptr;
    errno = 0;
    double number = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str())
        return false;
    // Whatever strtod left over has to be exactly one known suffix or nothing. "2.5M" gives 2.5
    // and "m", so 2500000; "3 k" leaves " k" and is refused.
    std::string suffix = AsciiLower(end);
    double scale = 1;
    if (suffix == "k")
        scale = 1e3;
    else if (suffix == "m")
        scale = 1e6;
    else if (suffix == "g")
        scale = 1e9;
    else if (!suffix.empty())
        return false;
    double bits = std::round(number * scale);
    // Checked before the cast, since converting a double that int64_t cannot hold is undefined.
    // The test sees the rounded number, so "0.4" becomes 0 and is refused.
    if (!(bits >= 1 && bits <= 1e11))
        return false;
    bitsPerSecond = static_cast<int64_t>(bits);
    return true;
}

bool ParseFrameSize(const std::string& text, int& width, int& height)
{
    // Splits at the first x of either case; "1280x720x2" leaves "720x2" for the height, which
    // ParseInt refuses.
    auto x = AsciiLower(text).find('x');
    if (x == std::string::npos)
        return false;
    // Parsed into locals so that a bad height does not leave the caller with a new width and an
    // old height.
    int w = 0, h = 0;
    if (!ParseInt(text.substr(0, x), 1, 16384, w) || !ParseInt(text.substr(x + 1), 1, 16384, h))
        return false;
    width = w;
    height = h;
    return true;
}

bool ParseWriterConfig(const std::string& text, TWriterConfig& config, std::string& error)
{
    TWriterConfig c;
    size_t pos = 0;
    while (pos < text.size()) {
        if (IsBlank(text[pos])) {
            ++pos;
            continue;
        }
        size_t start = pos;
        while (pos < text.size() && IsNameChar(text[pos]))
            ++pos;
        // A pair needs the name, '=' and a quote with nothing between them. An unquoted gop=30 is
        // therefore a free word, and gop = '30' becomes three of them.
        if (pos < text.size() && text[pos] == '=' && IsQuote(text, pos + 1)) {
            std::string name = AsciiLower(text.substr(start, pos - start));
            // Refusing a trailing ':' also means that a bare "video::" cannot reach ApplyPair and
            // become an option with an empty name.
            if (name.empty() || name.front() == '-' || name.front() == ':' || name.back() == ':') {
                error = "malformed pair at '" + text.substr(start, 24) + "': the name is missing or broken";
                return false;
            }
            // Steps from '=' onto the quote, where ReadQuotedValue expects to start.
            ++pos;
            std::string value;
            if (!ReadQuotedValue(text, pos, name, value, error) || !ApplyPair(name, value, c, error))
                return false;
            continue;
        }
        // Anything else up to the next blank is a free word (such as "-r" or "30").
        while (pos < text.size() && !IsBlank(text[pos]))
            ++pos;
        // Cut from `start`, because the name scan may already have passed part of the word. At
        // least one character is consumed here, so the outer loop always advances.
        c.ignoredWords.push_back(text.substr(start, pos - start));
    }
    // Replaces the whole configuration, so fields the text does not name return to their defaults
    // instead of keeping earlier values.
    config = std::move(c);
    return true;
}

void LogIgnoredWordsOnce(const std::vector<std::string>& words)
{
    if (words.empty())
        return;
    std::string text;
    for (const auto& w : words)
        text += (text.empty() ? "" : " ") + w;
    MediaLogOnce("Writer: ignored words in the configuration (not name='value' pairs): " + text);
}
