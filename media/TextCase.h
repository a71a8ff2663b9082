// Lower case for names that are ASCII by definition (schemes, codec, option
// and device names), independent of the locale.
#pragma once

#include <string>

inline std::string AsciiLower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}
