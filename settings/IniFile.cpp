#include "settings/IniFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/FileReplace.h"
#include "diagnostics/Utilitario.h"

namespace {

// One line of the file with its own line end ("\r\n", "\n", "\r" or none at
// the end of the file), so untouched lines are written back byte for byte.
struct TIniLine {
    std::string text;
    std::string end;
};

const std::string kByteOrderMark = "\xEF\xBB\xBF";

// Editors on other systems often begin a UTF-8 file with a byte-order mark;
// it is no part of the first line.
bool HasByteOrderMark(const std::string& content)
{
    return content.rfind(kByteOrderMark, 0) == 0;
}

std::vector<TIniLine> SplitLines(const std::string& content)
{
    std::vector<TIniLine> lines;
    size_t pos = HasByteOrderMark(content) ? kByteOrderMark.size() : 0;
    while (pos < content.size()) {
        const size_t stop = content.find_first_of("\r\n", pos);
        if (stop == std::string::npos) {
            lines.push_back({content.substr(pos), ""});
            break;
        }
        const size_t endLength = content.compare(stop, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({content.substr(pos, stop - pos), content.substr(stop, endLength)});
        pos = stop + endLength;
    }
    return lines;
}

std::string JoinLines(const std::vector<TIniLine>& lines)
{
    std::string content;
    for (const TIniLine& line : lines)
        content += line.text + line.end;
    return content;
}

// Blanks and tabs around names and values do not count.
std::string TrimBlanks(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && UpperAscii(a) == UpperAscii(b);
}

// The section name of a "[name]" line.
bool SectionOf(const std::string& line, std::string& name)
{
    const std::string text = TrimBlanks(line);
    if (text.empty() || text[0] != '[')
        return false;
    const size_t close = text.find(']');
    if (close == std::string::npos)
        return false;
    name = TrimBlanks(text.substr(1, close - 1));
    return true;
}

// The key and value of a "key=value" line; comments and lines without "=" have none.
bool KeyOf(const std::string& line, std::string& key, std::string* value = nullptr)
{
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return false;
    key = TrimBlanks(line.substr(0, equals));
    if (key.empty() || key[0] == ';' || key[0] == '[')
        return false;
    if (value)
        *value = TrimBlanks(line.substr(equals + 1));
    return true;
}

// The first line index of the section's body and the index past it; false
// when the section is not in the file.
bool FindSection(const std::vector<TIniLine>& lines, const std::string& section, size_t& begin,
                 size_t& end)
{
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!SectionOf(lines[i].text, name) || !SameName(name, section))
            continue;
        begin = i + 1;
        end = begin;
        while (end < lines.size() && !SectionOf(lines[end].text, name))
            ++end;
        return true;
    }
    return false;
}

bool FindKey(const std::vector<TIniLine>& lines, size_t begin, size_t end, const std::string& key,
             size_t& index, std::string* value = nullptr)
{
    std::string name;
    for (size_t i = begin; i < end; ++i) {
        if (KeyOf(lines[i].text, name, value) && SameName(name, key)) {
            index = i;
            return true;
        }
    }
    return false;
}

// The file's content; false with the reason when it cannot be taken. A
// missing file is empty.
bool LoadContent(const std::string& path, std::string& content, std::string& error)
{
    content.clear();
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // A FIFO or a device would hold the reader up, perhaps for ever.
    if (const std::string kind = NonRegularFileKind(info.st_mode); !kind.empty())
        return error = path + " is " + kind + ", not a file", false;
    const std::string tooLarge = path + " is larger than 1 MiB";
    if (static_cast<uintmax_t>(info.st_size) > TIniFile::kMaxFileSize)
        return error = tooLarge, false;
    if (!ReadWholeFile(path, content, error))
        return false;
    if (content.size() > TIniFile::kMaxFileSize) {
        content.clear();
        return error = tooLarge, false;
    }
    return true;
}

// Cuts after the given number of characters, not in the middle of one.
std::string CutToCharacters(const std::string& text, size_t characters)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsCharacter && ++count > characters)
            return text.substr(0, i);
    }
    return text;
}

// A line break inside a name or value would start a new line of the file
// (a new key or section); it is written as a blank instead.
std::string OnOneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return text;
}

bool HexDigitValue(char c, unsigned& digit)
{
    if (c >= '0' && c <= '9')
        digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        digit = static_cast<unsigned>(c - 'A' + 10);
    else
        return false;
    return true;
}

// At most eight hexadecimal digits; the 32 bits are the integer's own, so
// FFFFFFFF reads as -1.
bool TryHexToInt(const std::string& digits, int& value)
{
    if (digits.empty() || digits.size() > 8)
        return false;
    uint32_t bits = 0;
    for (char c : digits) {
        unsigned digit = 0;
        if (!HexDigitValue(c, digit))
            return false;
        bits = bits << 4 | digit;
    }
    value = static_cast<int32_t>(bits);
    return true;
}

} // namespace

bool TryIniTextToInt(const std::string& text, int& value)
{
    if (!text.empty() && text[0] == '$')
        return TryHexToInt(text.substr(1), value);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return TryHexToInt(text.substr(2), value);
    return TryStrToInt(text, value);
}

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {}

bool TIniFile::HoldCopy(std::string& error)
{
    std::string content;
    const bool taken = LoadContent(path_, content, error);
    copy_ = std::move(content);
    return taken;
}

// A file that cannot be taken holds no values.
std::string TIniFile::Content() const
{
    if (copy_)
        return *copy_;
    std::string content;
    std::string error;
    LoadContent(path_, content, error);
    return content;
}

bool TIniFile::SectionExists(const std::string& section) const
{
    size_t begin = 0, end = 0;
    return FindSection(SplitLines(Content()), section, begin, end);
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const
{
    const std::vector<TIniLine> lines = SplitLines(Content());
    size_t begin = 0, end = 0, index = 0;
    return FindSection(lines, section, begin, end) && FindKey(lines, begin, end, key, index);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const
{
    const std::vector<TIniLine> lines = SplitLines(Content());
    size_t begin = 0, end = 0, index = 0;
    std::string value;
    if (!FindSection(lines, section, begin, end) || !FindKey(lines, begin, end, key, index, &value))
        return fallback;
    return CutToCharacters(value, kMaxValueLength);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int fallback) const
{
    int value = 0;
    return TryIniTextToInt(ReadString(section, key, ""), value) ? value : fallback;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const
{
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& section, const std::string& key, double fallback,
                           char decimalSeparator) const
{
    return StrToFloatDefault(ReadString(section, key, ""), fallback, decimalSeparator);
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value)
{
    const std::string failure = "Unable to write to " + path_;
    try {
        // Another process may change another key of the file at the same time:
        // read, change and replace within one turn on the file.
        TFileTurn turn(path_);
        std::string content;
        std::string error;
        // A file that cannot be taken whole is not rewritten from a part of it.
        if (!LoadContent(path_, content, error))
            throw EIniFileError(failure);
        std::vector<TIniLine> lines = SplitLines(content);
        if (!lines.empty() && lines.back().end.empty())
            lines.back().end = "\r\n";

        const std::string keyText = OnOneLine(key);
        const std::string valueText = OnOneLine(value);
        size_t begin = 0, end = 0, index = 0;
        if (!FindSection(lines, section, begin, end)) {
            lines.push_back({"[" + OnOneLine(section) + "]", "\r\n"});
            lines.push_back({keyText + "=" + valueText, "\r\n"});
        } else if (FindKey(lines, begin, end, key, index)) {
            const std::string& old = lines[index].text;
            lines[index].text = old.substr(0, old.find('=') + 1) + valueText;
        } else {
            // After the section's last line that holds anything, so blank lines
            // that part it from the next section stay where they are.
            size_t at = end;
            while (at > begin && TrimBlanks(lines[at - 1].text).empty())
                --at;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                         TIniLine{keyText + "=" + valueText, "\r\n"});
        }
        const std::string written = (HasByteOrderMark(content) ? kByteOrderMark : "") + JoinLines(lines);
        if (!ReplaceFileContents(path_, written, error))
            throw EIniFileError(failure);
        if (copy_)
            copy_ = written;
    } catch (const EIniFileError&) {
        throw;
    } catch (const std::exception&) {
        throw EIniFileError(failure);
    }
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteFloat(const std::string& section, const std::string& key, double value,
                          char decimalSeparator)
{
    WriteString(section, key, FloatToStr(value, decimalSeparator));
}
