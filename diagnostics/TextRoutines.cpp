// Text helpers: the switch test, replacement, trimming and ASCII case.
#include "diagnostics/CommandLine.h"
#include "diagnostics/Utilitario.h"

namespace {

// The form in which a switch and a parameter are compared.
std::string SwitchKey(const std::string& text)
{
    std::string key = SubstituirTexto(text, "/", "", true);
    key = SubstituirTexto(key, "-", "", true);
    return UpperAscii(TrimText(key));
}

} // namespace

std::string UpperAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string LowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string TrimText(const std::string& text)
{
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string SubstituirTexto(const std::string& text, const std::string& find,
                            const std::string& replacement, bool ignoreCase)
{
    if (find.empty())
        return text;
    // Upper-casing letters a to z keeps every byte where it was, so positions
    // found in the copies hold in the original.
    const std::string haystack = ignoreCase ? UpperAscii(text) : text;
    const std::string needle = ignoreCase ? UpperAscii(find) : find;
    std::string out;
    size_t from = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, from)) {
        out.append(text, from, at - from);
        out += replacement;
        from = at + needle.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

bool ExisteParametro(const std::string& name)
{
    const std::string wanted = SwitchKey(name);
    for (int i = 1; i <= ParamCount(); ++i) {
        if (SwitchKey(ParamStr(i)) == wanted)
            return true;
    }
    return false;
}
