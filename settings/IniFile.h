// An INI file read and written in place: every call looks at the file as it is
// at that moment, so processes that share the file and change different keys
// keep each other's values. Lines, their order and their ends stay as they were;
// new lines end in CR LF.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

class EIniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    explicit TIniFile(std::string path);

    const std::string& FileName() const { return path_; }

    // Reads the file once: until ForgetCopy every look-up is answered from
    // that copy, while writes still go to the file (and update the copy). A
    // file that cannot be taken (too large, not a plain file, unreadable)
    // leaves an empty copy, so every look-up gives its fallback, and false
    // with the reason. A missing file is no failure: it holds no values yet.
    bool HoldCopy(std::string& error);
    void ForgetCopy() { copy_.reset(); }

    // Section and key names compare without regard to case (letters a to z).
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;

    // A missing file, section or key gives the fallback. A value comes back
    // trimmed and at most kMaxValueLength characters long.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& fallback) const;
    // Decimal, "0x..." or "$..." hexadecimal; a value that is no integer gives the fallback.
    int ReadInteger(const std::string& section, const std::string& key, int fallback) const;
    // Read as an integer: non-zero is true; a value that is no integer gives the fallback.
    bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;
    // Decimal with the given separator; a value that is no number gives the fallback.
    double ReadFloat(const std::string& section, const std::string& key, double fallback,
                     char decimalSeparator) const;

    // Replaces the key's value where it stands, or adds the key at the end of
    // its section, or the section at the end of the file. Raises EIniFileError
    // "Unable to write to <file>" when the file cannot be written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    void WriteFloat(const std::string& section, const std::string& key, double value,
                    char decimalSeparator);

    static constexpr size_t kMaxValueLength = 2047;
    // A settings file is a few dozen lines; one far beyond that is refused
    // rather than read, so it can never hold up the start.
    static constexpr uintmax_t kMaxFileSize = 1024 * 1024;

private:
    std::string Content() const;

    std::string path_;
    std::optional<std::string> copy_;
};

// The integer rules of the settings file: decimal with an optional sign, or
// hexadecimal after "$" or (in a text of more than two characters) "0x"; at
// most 32 bits. false when the text is none of these.
bool TryIniTextToInt(const std::string& text, int& value);
