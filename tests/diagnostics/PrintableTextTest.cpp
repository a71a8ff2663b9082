#include <gtest/gtest.h>

#include "diagnostics/PrintableText.h"

namespace {

TEST(PrintableText, ControlCharactersBecomeBlanksAndBadBytesTheReplacementCharacter)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"OTHER\r\n-----\r\n[x] forged", "OTHER  -----  [x] forged"},
        {"tab\there\vand\fform", "tab here and form"},
        {std::string("nul\0byte", 8), "nul byte"},
        {"bell\a esc\x1b[31m del\x7f", "bell  esc [31m del "},
        {"next line \xC2\x85 csi \xC2\x9B", "next line   csi  "},                 // C1 controls
        {"line\xE2\x80\xA8para\xE2\x80\xA9", "line para "},                     // U+2028, U+2029
        {"acentua\xC3\xA7\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x8E\xA5", "acentua\xC3\xA7\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x8E\xA5"},
        {"latin-1 \xE9t\xE9", "latin-1 " + fffd + "t" + fffd},
        {"cut \xE2\x82", "cut " + fffd + fffd},                                 // truncated sequence
        {"overlong \xC0\xAF", "overlong " + fffd + fffd},
        {"surrogate \xED\xA0\x80", "surrogate " + fffd + fffd + fffd},
        {"too high \xF4\x90\x80\x80", "too high " + fffd + fffd + fffd + fffd},
        {"lone \x80 continuation", "lone " + fffd + " continuation"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrintableText(c.in), c.out) << c.in;
}

TEST(PrintableText, PrintableTextPassesUnchanged)
{
    std::string all;
    for (int c = 0x20; c < 0x7F; ++c)
        all += static_cast<char>(c);
    EXPECT_EQ(PrintableText(all), all);
    EXPECT_EQ(PrintableText(PrintableText("a\r\nb\xFF")), PrintableText("a\r\nb\xFF"));
}

} // namespace
