// Tolerant conversions between numbers and text; none depends on the
// process's locale, which a toolkit may have changed.
#include "diagnostics/Utilitario.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "diagnostics/DateTime.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Checks the whole text is [sign] digits [separator digits] [e [sign] digits]
// and rewrites it with "." so from_chars can read it.
bool NormaliseDecimal(const std::string& text, char separator, std::string& out)
{
    size_t i = 0;
    out.clear();
    // from_chars takes a leading "-" but not a "+", so the plus is dropped here.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            out += '-';
        ++i;
    }
    // Counts digits on both sides of the separator: ".5" and "5." pass, a lone "." does not.
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        out += text[i++];
        ++digits;
    }
    if (i < text.size() && text[i] == separator) {
        out += '.';
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            out += text[i++];
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        out += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            out += text[i++];
        size_t exponentDigits = 0;
        while (i < text.size() && IsDigit(text[i])) {
            out += text[i++];
            ++exponentDigits;
        }
        // Without this check "1e" would get through as far as from_chars, which reads the 1 and
        // stops before the "e".
        if (exponentDigits == 0)
            return false;
    }
    // Anything left over refuses the text: with "," as separator, "1.234,5" stops at the "." and
    // fails, so grouped thousands are not accepted.
    return i == text.size();
}

} // namespace

double StrToFloatDefault(const std::string& text, double fallback)
{
    return StrToFloatDefault(text, fallback, UserFormatSettings().DecimalSeparator);
}

double StrToFloatDefault(const std::string& text, double fallback, char decimalSeparator)
{
    std::string plain;
    // With "," as separator, "1,5" becomes "1.5" and is read as 1.5, while "1.5" returns the
    // fallback.
    if (!NormaliseDecimal(TrimText(text), decimalSeparator, plain))
        return fallback;
    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // A well-formed number can still be out of range: "1e999" gives the fallback, not infinity.
    if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value))
        return fallback;
    return value;
}

std::string FloatToStr(double value, char decimalSeparator)
{
    char buffer[64];
    // Fifteen significant digits hide binary rounding, so 0.1 + 0.2 gives "0.3"; from 1e15 up the
    // text takes an exponent, "1e+15". The longest result fits well within the buffer.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string text(buffer, result.ptr);
    for (char& c : text) {
        if (c == '.')
            c = decimalSeparator;
    }
    return text;
}

bool TryStrToInt(const std::string& text, int& value)
{
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars refuses "+", so it is skipped by hand; the second test stops "+-5" from being
    // read as -5.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-')
            return false;
    }
    if (begin == end)
        return false;
    int32_t parsed = 0;
    const auto result = std::from_chars(begin, end, parsed, 10);
    // Blanks, trailing text and overflow ("2147483648") all fail, and value is written only on
    // success.
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    value = parsed;
    return true;
}

int StrToIntDef(const std::string& text, int fallback)
{
    int value = 0;
    return TryStrToInt(text, value) ? value : fallback;
}
