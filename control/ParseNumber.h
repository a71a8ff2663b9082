// Whole decimal numbers as peers write them: digits only (a minus sign for
// signed types), no blanks, no plus sign, nothing after them, within the type.
#pragma once

#include <charconv>
#include <string>

template <class T>
bool ParseWholeNumber(const std::string& text, T& value)
{
    if (text.empty() || text[0] == '+')
        return false;
    T parsed{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    value = parsed;
    return true;
}
