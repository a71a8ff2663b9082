/*
 * Walks the text one UTF-8 sequence at a time, copying printable ones and substituting the rest,
 * so the result is valid UTF-8 on a single line.
 */
#include "diagnostics/PrintableText.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at text[at] and its code
// point; 0 when the bytes there are not one (overlong forms, surrogates and
// values above U+10FFFF included).
size_t SequenceAt(const std::string& text, size_t at, char32_t& code)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length;
    char32_t min;
    if (lead < 0x80) {
        // C0 and C1 are left out because they could only begin overlong forms.
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // The minimum catches the remaining overlong forms: E0 80 AF decodes to 0x2F, below 0x800, and
    // is refused.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool IsControl(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

} // namespace

std::string PrintableText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const size_t length = SequenceAt(text, at, code);
        if (length == 0) {
            // Only one byte is skipped, so a valid character right after a broken sequence
            // survives: E2 82 41 gives two U+FFFD and "A".
            out += kReplacement;
            ++at;
        } else if (IsControl(code)) {
            // One blank per character, not per byte: U+2028 takes three bytes and leaves one
            // blank, CR LF leaves two.
            out += ' ';
            at += length;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}
