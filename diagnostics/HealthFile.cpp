/*
 * Turns a THealth into one line of JSON and reads such text back. FormatHealthJson builds the line
 * piece by piece through JsonQuoted and JsonNumber. ParseHealthJson works in two stages:
 * TFlatJsonReader first checks the syntax of the whole text and gathers raw values into maps, then
 * ReadKeys converts the values it knows and stores them in the fields. The key names tie the two
 * directions together: a key renamed on one side only is ignored by the reader without an error,
 * and its field keeps its default.
 */
#include "diagnostics/HealthFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace {

std::string JsonNumber(double value)
{
    if (!std::isfinite(value))
        return "0";
    // Milliseconds are plenty for seconds; a value too big for that form in
    // a short number (the reader takes at most 40 characters) is written
    // with an exponent, so it reads back as it was rather than cut.
    char text[64];
    // With three decimals 12.3456 becomes 12.346, and a value below 1e15 needs about 20
    // characters. From 1e15 on, 17 significant digits are enough for a double to survive the trip
    // to text and back.
    std::snprintf(text, sizeof text, std::fabs(value) < 1e15 ? "%.3f" : "%.17g", value);
    return text;
}

// A value as read: a string, or the raw text of a number, boolean or null.
struct TJsonValue {
    bool isString = false;
    std::string text;
};

using TJsonObject = std::map<std::string, TJsonValue>;
using TJsonArrays = std::map<std::string, std::vector<TJsonObject>>;

// A cursor over the text: pos_ only moves forward and never passes the end. Nesting stops at two
// levels, because the objects inside an array are read with a null arrays pointer, so the
// recursion stays shallow whatever the input.
class TFlatJsonReader {
public:
    explicit TFlatJsonReader(const std::string& text) : text_(text) {}

    // A flat object whose values may also be arrays of flat objects.
    bool Read(TJsonObject& values, TJsonArrays& arrays, std::string& error)
    {
        SkipBlanks();
        return ReadObject(values, &arrays, error) && End(error);
    }

private:
    bool ReadObject(TJsonObject& values, TJsonArrays* arrays, std::string& error)
    {
        if (!Take('{'))
            return Fail("no object", error);
        SkipBlanks();
        if (Take('}'))
            return true;
        for (;;) {
            SkipBlanks();
            std::string key;
            if (!ReadString(key))
                return Fail("a key is not a string", error);
            SkipBlanks();
            if (!Take(':'))
                return Fail("no ':' after key \"" + key + "\"", error);
            SkipBlanks();
            // An array is taken only at the top level. Inside a nested object a '[' falls through
            // to ReadValue, which finds no character it accepts and fails. A key given twice
            // appends to the same vector here, while a repeated plain key keeps its last value.
            if (arrays && pos_ < text_.size() && text_[pos_] == '[') {
                if (!ReadArray((*arrays)[key], error))
                    return false;
            } else {
                TJsonValue value;
                if (!ReadValue(value))
                    return Fail("the value of \"" + key + "\" is not a string, number, boolean or null", error);
                values[key] = std::move(value);
            }
            SkipBlanks();
            if (Take('}'))
                return true;
            if (!Take(','))
                return Fail("no ',' or '}' after a value", error);
        }
    }

    bool ReadArray(std::vector<TJsonObject>& objects, std::string& error)
    {
        Take('[');
        SkipBlanks();
        if (Take(']'))
            return true;
        for (;;) {
            SkipBlanks();
            objects.emplace_back();
            if (!ReadObject(objects.back(), nullptr, error))
                return false;
            SkipBlanks();
            if (Take(']'))
                return true;
            if (!Take(','))
                return Fail("no ',' or ']' after an object", error);
        }
    }

    bool End(std::string& error)
    {
        SkipBlanks();
        return pos_ == text_.size() || Fail("text after the object", error);
    }

    // Returns false so that a caller can set the reason and leave in one statement. The offset is
    // where reading stopped, counted from 0: {"pid" 5} gives: no ':' after key "pid" (at byte 7),
    // the position of the 5.
    bool Fail(const std::string& why, std::string& error)
    {
        error = why + " (at byte " + std::to_string(pos_) + ")";
        return false;
    }

    void SkipBlanks()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    bool Take(char c)
    {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool ReadHex4(uint32_t& value)
    {
        // pos_ is at most the size, so the unsigned subtraction cannot wrap.
        if (text_.size() - pos_ < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= c - '0';
            else if (c >= 'a' && c <= 'f')
                value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value |= c - 'A' + 10;
            else
                return false;
        }
        return true;
    }

    // Expects a code point up to 0x10FFFF that is no surrogate, which ReadEscape has made sure of.
    // 0xE9 takes the two-byte form: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give
    // 0xA9.
    static void AppendUtf8(std::string& out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool ReadEscape(std::string& out)
    {
        if (pos_ >= text_.size())
            return false;
        const char c = text_[pos_++];
        static const std::string plain = "\"\\/";
        static const std::map<char, char> named = {{'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}};
        if (plain.find(c) != std::string::npos) {
            out += c;
            return true;
        }
        if (auto it = named.find(c); it != named.end()) {
            out += it->second;
            return true;
        }
        if (c != 'u')
            return false;
        uint32_t cp = 0;
        if (!ReadHex4(cp))
            return false;
        // A character above 0xFFFF comes as two escapes, a high half and a low half directly after
        // it. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half on its own is
        // refused, as it has no UTF-8 form.
        if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low = 0;
            if (!Take('\\') || !Take('u') || !ReadHex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        AppendUtf8(out, cp);
        return true;
    }

    bool ReadString(std::string& out)
    {
        if (!Take('"'))
            return false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"')
                return true;
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // there and be refused as a control character.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\')
                out += c;
            else if (!ReadEscape(out))
                return false;
        }
        return false;
    }

    bool ReadValue(TJsonValue& value)
    {
        if (pos_ < text_.size() && text_[pos_] == '"') {
            value.isString = true;
            return ReadString(value.text);
        }
        // Gathers a run of characters that numbers, true, false and null are made of, without
        // checking their order; NumberOf and ReadKeys decide later whether the run means something
        // for its key.
        const size_t start = pos_;
        while (pos_ < text_.size() && std::string("+-.0123456789eEtruefalsn").find(text_[pos_]) != std::string::npos)
            ++pos_;
        value.text = text_.substr(start, pos_ - start);
        return !value.text.empty();
    }

    // Held by reference, so the text has to outlive the reader; ParseHealthJson uses a temporary
    // reader within one expression.
    const std::string& text_;
    size_t pos_ = 0;
};

std::optional<double> NumberOf(const TJsonValue& value)
{
    if (value.isString || value.text.empty() || value.text.size() > 40)
        return std::nullopt;
    char* end = nullptr;
    const double number = std::strtod(value.text.c_str(), &end);
    // strtod stops at the first character it cannot use, so anything left over, as in 1-2 or true,
    // refuses the value. 1e999 parses in full but overflows to infinity and is refused too.
    if (*end != '\0' || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// Drops the fraction, so 2.9 gives 2 and -2.9 gives -2. Numbers arrive as double, so integers
// beyond 2^53 may come back rounded: 9007199254740993 becomes 9007199254740992.
int64_t Whole(double number)
{
    // Out of range of a 64-bit integer: the nearest end, never undefined.
    if (number >= 9.2e18)
        return INT64_MAX;
    if (number <= -9.2e18)
        return INT64_MIN;
    return static_cast<int64_t>(number);
}

// Reads the keys named into their fields; a number where a text belongs (or
// the other way round) is an error, null leaves the default.
bool ReadKeys(const TJsonObject& values, const std::map<std::string, std::function<void(double)>>& numbers,
              const std::map<std::string, std::string*>& texts, std::string& error)
{
    // Walks the keys the text holds, not the keys wanted, so a missing key leaves its field alone
    // and an unknown one is skipped whatever its value. The first mismatch ends the loop, and
    // fields set before it keep their new values.
    for (const auto& [key, value] : values) {
        if (auto it = numbers.find(key); it != numbers.end()) {
            if (const auto n = NumberOf(value))
                it->second(*n);
            else if (value.text != "null")
                return (error = "\"" + key + "\" is not a number", false);
        } else if (auto t = texts.find(key); t != texts.end()) {
            if (value.isString)
                *t->second = value.text;
            else if (value.text != "null")
                return (error = "\"" + key + "\" is not a text", false);
        }
    }
    return true;
}

bool ParseDestinationHealth(const TJsonObject& values, TDestinationHealth& d, std::string& error)
{
    const std::map<std::string, std::function<void(double)>> numbers = {
        {"frames_sent", [&](double n) { d.framesSent = Whole(n); }},
        {"drops", [&](double n) { d.drops = Whole(n); }},
        {"reconnects", [&](double n) { d.reconnects = Whole(n); }},
    };
    const std::map<std::string, std::string*> texts = {
        {"destination", &d.destination}, {"state", &d.state}, {"last_error", &d.lastError}};
    if (ReadKeys(values, numbers, texts, error))
        return true;
    // The prefix tells a nested key from a top-level one of the same name, since both levels have
    // keys such as "reconnects" and "state".
    error = "in \"destinations\": " + error;
    return false;
}

} // namespace

std::string JsonQuoted(const std::string& text)
{
    std::string out = "\"";
    // Read as unsigned so that bytes from 0x80 up go to the last branch unchanged instead of
    // counting as negative, below 0x20.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string HealthFileName(int instance)
{
    return "airlume" + std::to_string(instance) + ".status.json";
}

std::string FormatHealthJson(const THealth& h)
{
    auto whole = [](int64_t n) { return std::to_string(n); };
    std::string out = "{";
    out += "\"state\": " + JsonQuoted(h.state);
    out += ", \"pid\": " + whole(h.pid);
    out += ", \"instance\": " + whole(h.instance);
    out += ", \"destination\": " + JsonQuoted(h.destination);
    out += ", \"time_on_air\": " + JsonNumber(h.timeOnAir);
    out += ", \"frames_in\": " + whole(h.framesIn);
    out += ", \"breaks\": " + whole(h.breaks);
    out += ", \"overflows\": " + whole(h.overflows);
    out += ", \"buffered\": " + whole(h.buffered);
    out += ", \"soft_restarts\": " + whole(h.softRestarts);
    out += ", \"full_restarts\": " + whole(h.fullRestarts);
    out += ", \"reconnects\": " + whole(h.reconnects);
    // null stands for no error: ReadKeys skips it, so the field keeps its default and an empty
    // text comes back empty.
    out += ", \"last_error\": " + (h.lastError.empty() ? std::string("null") : JsonQuoted(h.lastError));
    out += ", \"last_error_time\": " + (h.lastErrorTime == 0 ? std::string("null") : whole(h.lastErrorTime));
    out += ", \"encoder_level\": " + whole(h.encoderLevel);
    out += ", \"cpu_seconds\": " + JsonNumber(h.cpuSeconds);
    out += ", \"resident_bytes\": " + whole(h.residentBytes);
    out += ", \"written\": " + whole(h.written);
    // 0 is a real exit code, so only a negative one, meaning the process has not ended, is written
    // as null.
    out += ", \"exit_code\": " + (h.exitCode < 0 ? std::string("null") : whole(h.exitCode));
    if (!h.destinations.empty()) {
        out += ", \"destinations\": [";
        for (size_t i = 0; i < h.destinations.size(); ++i) {
            const TDestinationHealth& d = h.destinations[i];
            out += i ? ", {" : "{";
            out += "\"destination\": " + JsonQuoted(d.destination);
            out += ", \"state\": " + JsonQuoted(d.state);
            out += ", \"frames_sent\": " + whole(d.framesSent);
            out += ", \"drops\": " + whole(d.drops);
            out += ", \"reconnects\": " + whole(d.reconnects);
            out += ", \"last_error\": " + (d.lastError.empty() ? std::string("null") : JsonQuoted(d.lastError));
            out += "}";
        }
        out += "]";
    }
    return out + "}\n";
}

// health should come in fresh: destinations are appended to what it holds, and null or missing
// keys change nothing. A syntax error leaves it untouched, but a wrong type found later can leave
// it partly filled.
bool ParseHealthJson(const std::string& text, THealth& health, std::string& error)
{
    TJsonObject values;
    TJsonArrays arrays;
    if (!TFlatJsonReader(text).Read(values, arrays, error))
        return false;
    if (const auto it = arrays.find("destinations"); it != arrays.end()) {
        for (const TJsonObject& object : it->second) {
            TDestinationHealth d;
            if (!ParseDestinationHealth(object, d, error))
                return false;
            health.destinations.push_back(std::move(d));
        }
    }
    // Only time_on_air and cpu_seconds keep their fraction; the other numbers go through Whole.
    const std::map<std::string, std::function<void(double)>> numbers = {
        {"pid", [&](double n) { health.pid = Whole(n); }},
        {"instance", [&](double n) { health.instance = Whole(n); }},
        {"time_on_air", [&](double n) { health.timeOnAir = n; }},
        {"frames_in", [&](double n) { health.framesIn = Whole(n); }},
        {"breaks", [&](double n) { health.breaks = Whole(n); }},
        {"overflows", [&](double n) { health.overflows = Whole(n); }},
        {"buffered", [&](double n) { health.buffered = Whole(n); }},
        {"soft_restarts", [&](double n) { health.softRestarts = Whole(n); }},
        {"full_restarts", [&](double n) { health.fullRestarts = Whole(n); }},
        {"reconnects", [&](double n) { health.reconnects = Whole(n); }},
        {"last_error_time", [&](double n) { health.lastErrorTime = Whole(n); }},
        {"encoder_level", [&](double n) { health.encoderLevel = Whole(n); }},
        {"cpu_seconds", [&](double n) { health.cpuSeconds = n; }},
        {"resident_bytes", [&](double n) { health.residentBytes = Whole(n); }},
        {"written", [&](double n) { health.written = Whole(n); }},
        {"exit_code", [&](double n) { health.exitCode = Whole(n); }},
    };
    const std::map<std::string, std::string*> texts = {
        {"state", &health.state}, {"destination", &health.destination}, {"last_error", &health.lastError}};
    return ReadKeys(values, numbers, texts, error);
}
