// The store's file, one root per file:
//
//   [SOFTWARE\Ambrelo\SaveDesktop]
//   "Width"=dword:00000320
//   "Zoom"=hex:00,00,00,00,00,00,f8,3f
//   "Caption"="text with \"quotes\", \\ and \n escaped"
//
// A line that does not read as one of these is skipped, so a damaged file
// loses only its damaged lines.
#include "settings/KeyStore.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/FileReplace.h"
#include "diagnostics/Utilitario.h"

namespace {

// Keeps a tree of typed values in one text file per root, with a cursor on the open key. Nothing
// is cached: each look-up loads and parses the file again, and each change goes through
// ChangeRoot, which parses the file, edits the list and writes the whole file back. A value
// travels as a type and raw bytes; the typed readers and writers convert only at the edge. OpenKey
// sets current_, which the value methods use, so it has to come first. Paths and names compare
// without regard to case.
struct TStoredValue {
    std::string name;
    TRegType type = TRegType::Sz;
    std::string data;  // dword: 4 bytes, little-endian; binary: the bytes; sz: the text
};

struct TStoredKey {
    std::string path;
    std::vector<TStoredValue> values;
};

using TKeyList = std::vector<TStoredKey>;

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && UpperAscii(a) == UpperAscii(b);
}

// Leading, trailing and doubled "\" change nothing: "\A\\B" is "A\B". A line
// break would end the key's line in the file, so it becomes a blank.
std::string CanonicalPath(const std::string& path)
{
    std::string out;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t stop = path.find('\\', pos);
        if (stop == std::string::npos)
            stop = path.size();
        // An empty piece adds nothing, so "A\" and "\A" both give "A", and "\" gives the empty
        // path, which is the root.
        if (stop > pos) {
            if (!out.empty())
                out += '\\';
            out.append(path, pos, stop - pos);
        }
        pos = stop + 1;
    }
    for (char& c : out) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return out;
}

std::string Escape(const std::string& text)
{
    // Parse cuts the content at line feeds and drops a carriage return before them, so a raw one
    // would split or alter the value.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Reads a quoted text at pos (which holds the opening quote); pos ends past
// the closing quote.
bool ReadQuoted(const std::string& line, size_t& pos, std::string& text)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    text.clear();
    for (++pos; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < line.size()) {
            const char next = line[++pos];
            text += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            text += c;
        }
    }
    return false;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ParseDword(const std::string& digits, std::string& data)
{
    if (digits.empty() || digits.size() > 8)
        return false;
    uint32_t value = 0;
    for (char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    data.clear();
    // Lowest byte first on any machine: "00000320" is 800 and gives the bytes 20 03 00 00.
    // Serialize and ReadInteger put them together in reverse.
    for (int i = 0; i < 4; ++i)
        data += static_cast<char>(value >> (8 * i) & 0xFF);
    return true;
}

bool ParseBytes(const std::string& text, std::string& data)
{
    data.clear();
    size_t pos = 0;
    // Two digits, then a comma or the end: "f8,3f" gives two bytes, and "f8 3f" is refused. An
    // empty text gives no bytes and succeeds, so an empty binary value survives writing and
    // reading.
    while (pos < text.size()) {
        if (pos + 2 > text.size())
            return false;
        const int high = HexDigit(text[pos]);
        const int low = HexDigit(text[pos + 1]);
        if (high < 0 || low < 0)
            return false;
        data += static_cast<char>(high << 4 | low);
        pos += 2;
        if (pos < text.size() && text[pos++] != ',')
            return false;
    }
    return true;
}

bool ParseValueLine(const std::string& line, TStoredValue& value)
{
    size_t pos = 0;
    if (!ReadQuoted(line, pos, value.name) || pos >= line.size() || line[pos] != '=')
        return false;
    const std::string rest = line.substr(pos + 1);
    if (rest.rfind("dword:", 0) == 0) {
        value.type = TRegType::Dword;
        return ParseDword(rest.substr(6), value.data);
    }
    if (rest.rfind("hex:", 0) == 0) {
        value.type = TRegType::Binary;
        return ParseBytes(rest.substr(4), value.data);
    }
    size_t quoted = 0;
    value.type = TRegType::Sz;
    return ReadQuoted(rest, quoted, value.data) && quoted == rest.size();
}

TKeyList Parse(const std::string& content)
{
    TKeyList keys;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t stop = content.find('\n', pos);
        if (stop == std::string::npos)
            stop = content.size();
        std::string line = content.substr(pos, stop - pos);
        pos = stop + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[' && line.back() == ']') {
            keys.push_back({CanonicalPath(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        TStoredValue value;
        // Values belong to the nearest header above them; before the first header they are
        // dropped. Lines skipped here are also absent from the list that Serialize writes, so the
        // next change removes them from the file.
        if (!keys.empty() && ParseValueLine(line, value))
            keys.back().values.push_back(std::move(value));
    }
    return keys;
}

std::string Serialize(const TKeyList& keys)
{
    std::string out;
    for (const TStoredKey& key : keys) {
        // The path is written without escaping, which works because CanonicalPath has already
        // turned line breaks into blanks.
        out += "[" + key.path + "]\n";
        for (const TStoredValue& value : key.values) {
            out += "\"" + Escape(value.name) + "\"=";
            if (value.type == TRegType::Dword) {
                uint32_t bits = 0;
                // Needs four bytes, as ParseDword and WriteInteger produce; the highest is taken
                // first.
                for (int i = 3; i >= 0; --i)
                    bits = bits << 8 | static_cast<unsigned char>(value.data[static_cast<size_t>(i)]);
                char hex[16];
                std::snprintf(hex, sizeof hex, "%08x", bits);
                out += std::string("dword:") + hex;
            } else if (value.type == TRegType::Binary) {
                out += "hex:";
                for (size_t i = 0; i < value.data.size(); ++i) {
                    char hex[4];
                    // Without the cast a byte such as f8 could be a negative char, widen to
                    // fffffff8 and no longer fit the buffer.
                    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(value.data[i]));
                    out += (i ? "," : "") + std::string(hex);
                }
            } else {
                out += "\"" + Escape(value.data) + "\"";
            }
            out += "\n";
        }
    }
    return out;
}

TKeyList LoadKeys(TRegRoot root)
{
    std::string content;
    std::string error;
    // A missing or unreadable file counts as empty, so look-ups find nothing and raise no error.
    // ChangeRoot is stricter, since it would overwrite the file.
    if (!ReadWholeFile(TKeyStore::RootFilePath(root), content, error))
        return {};
    return Parse(content);
}

TStoredKey* FindKey(TKeyList& keys, const std::string& path)
{
    // Finds a key with an entry of its own; a key that exists only as part of a longer path gives
    // null. The pointer holds until the list grows or shrinks.
    for (TStoredKey& key : keys) {
        if (SameName(key.path, path))
            return &key;
    }
    return nullptr;
}

// A key exists when it was created or lies on the way to one that was.
bool KeyIn(const TKeyList& keys, const std::string& path)
{
    if (path.empty())
        return true;
    const std::string upper = UpperAscii(path);
    for (const TStoredKey& key : keys) {
        const std::string other = UpperAscii(key.path);
        // The added "\" keeps whole names apart: with "A\BC" stored, "A" exists but "A\B" does
        // not.
        if (other == upper || other.rfind(upper + "\\", 0) == 0)
            return true;
    }
    return false;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Changes one root's file in a turn of its own, so two processes that set
// different values keep each other's.
template <typename Change>
bool ChangeRoot(TRegRoot root, Change change)
{
    const std::string path = TKeyStore::RootFilePath(root);
    const std::string folder = FolderOf(path);
    if (!ExisteDiretorio(folder))
        CriarDiretorio(folder, root == TRegRoot::CurrentUser ? 0700 : 0755);
    // Nothing of ours goes into a per-user folder that another user holds.
    if (root == TRegRoot::CurrentUser && !PastaConfigPropria(folder))
        return false;
    // The turn is taken before the file is read and lasts until the new content is in place;
    // reading earlier could bring back values another process has just changed.
    TFileTurn turn(path);
    std::string content;
    std::string error;
    // A missing file starts an empty list, but one that exists and cannot be read stops the
    // change, or its content would be replaced.
    if (PathExists(path) && !ReadWholeFile(path, content, error))
        return false;
    TKeyList keys = Parse(content);
    change(keys);
    return ReplaceFileContents(path, Serialize(keys), error);
}

std::string LittleEndianBytes(const void* data, size_t size)
{
    std::string bytes(static_cast<const char*>(data), size);
    // Reversing twice restores the order, so the same function serves ReadFloat and WriteFloat. On
    // either kind of machine 1.5 is stored as 00 00 00 00 00 00 f8 3f.
    if constexpr (std::endian::native == std::endian::big)
        std::string(bytes.rbegin(), bytes.rend()).swap(bytes);
    return bytes;
}

} // namespace

std::string TKeyStore::RootFilePath(TRegRoot root)
{
    if (root == TRegRoot::CurrentUser)
        return PastaConfigUsuario() + "registry-user.dat";
    const char* folder = std::getenv("AIRLUME_MACHINE_CONFIG_DIR");
    std::string base = folder && *folder ? folder : "/etc/airlume";
    if (base.back() != '/')
        base += '/';
    return base + "registry-machine.dat";
}

void TKeyStore::SetRootKey(TRegRoot root)
{
    // The open path belongs to the old root, so it is not carried over.
    CloseKey();
    root_ = root;
}

std::string TKeyStore::Resolve(const std::string& path) const
{
    // With "A" open, "B" means "A\B" and "\B" means "B"; with no key open both mean "B".
    if (!path.empty() && path[0] == '\\')
        return CanonicalPath(path);
    if (open_ && !current_.empty())
        return CanonicalPath(current_ + "\\" + path);
    return CanonicalPath(path);
}

bool TKeyStore::OpenKey(const std::string& path, bool canCreate)
{
    const std::string target = Resolve(path);
    bool found = KeyIn(LoadKeys(root_), target);
    if (!found && canCreate) {
        found = ChangeRoot(root_, [&target](TKeyList& keys) {
            // Asked again within the turn, because another process may have created the key since
            // the first look.
            if (!KeyIn(keys, target))
                keys.push_back({target, {}});
        });
    }
    // On failure the key that was open before stays open.
    if (found) {
        current_ = target;
        open_ = true;
    }
    return found;
}

void TKeyStore::CloseKey()
{
    current_.clear();
    open_ = false;
}

bool TKeyStore::KeyExists(const std::string& path) const
{
    return KeyIn(LoadKeys(root_), Resolve(path));
}

bool TKeyStore::ReadValue(const std::string& name, TRegType& type, std::string& data) const
{
    TKeyList keys = LoadKeys(root_);
    // Compares the whole path, unlike KeyExists: an open key without an entry of its own has no
    // values yet.
    const TStoredKey* key = FindKey(keys, current_);
    if (!key)
        return false;
    for (const TStoredValue& value : key->values) {
        if (SameName(value.name, name)) {
            type = value.type;
            data = value.data;
            return true;
        }
    }
    return false;
}

bool TKeyStore::ValueExists(const std::string& name) const
{
    TRegType type;
    std::string data;
    return ReadValue(name, type, data);
}

bool TKeyStore::GetDataType(const std::string& name, TRegType& type) const
{
    std::string data;
    return ReadValue(name, type, data);
}

int TKeyStore::ReadInteger(const std::string& name) const
{
    TRegType type;
    std::string data;
    // A missing value and one of another type raise the same exception, so callers that need a
    // fallback can ask ValueExists or GetDataType first.
    if (!ReadValue(name, type, data) || type != TRegType::Dword || data.size() != 4)
        throw ERegistryError("Invalid data type for '" + name + "'");
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = bits << 8 | static_cast<unsigned char>(data[static_cast<size_t>(i)]);
    return static_cast<int32_t>(bits);
}

bool TKeyStore::ReadBool(const std::string& name) const
{
    return ReadInteger(name) != 0;
}

double TKeyStore::ReadFloat(const std::string& name) const
{
    TRegType type;
    std::string data;
    if (!ReadValue(name, type, data) || type != TRegType::Binary || data.size() != sizeof(double))
        throw ERegistryError("Invalid data type for '" + name + "'");
    const std::string native = LittleEndianBytes(data.data(), data.size());
    double value = 0;
    std::memcpy(&value, native.data(), sizeof value);
    return value;
}

std::string TKeyStore::ReadString(const std::string& name) const
{
    TRegType type;
    std::string data;
    if (!ReadValue(name, type, data) || type != TRegType::Sz)
        throw ERegistryError("Invalid data type for '" + name + "'");
    return data;
}

void TKeyStore::WriteValue(const std::string& name, TRegType type, const std::string& data)
{
    const std::string path = current_;
    bool written = false;
    try {
        written = ChangeRoot(root_, [&](TKeyList& keys) {
            TStoredKey* key = FindKey(keys, path);
            if (!key) {
                keys.push_back({path, {}});
                // Taken after push_back, which may move the list's entries.
                key = &keys.back();
            }
            for (TStoredValue& value : key->values) {
                if (SameName(value.name, name)) {
                    // The type is replaced with the data, so a name holds one value whatever its
                    // kind; the spelling first stored is kept.
                    value.type = type;
                    value.data = data;
                    return;
                }
            }
            key->values.push_back({name, type, data});
        });
    } catch (const std::exception&) {
        written = false;
    }
    if (!written)
        throw ERegistryError("Failed to set data for '" + name + "'");
}

void TKeyStore::WriteInteger(const std::string& name, int value)
{
    const uint32_t bits = static_cast<uint32_t>(value);
    std::string data;
    for (int i = 0; i < 4; ++i)
        data += static_cast<char>(bits >> (8 * i) & 0xFF);
    WriteValue(name, TRegType::Dword, data);
}

void TKeyStore::WriteBool(const std::string& name, bool value)
{
    // Stored as a dword, so ReadInteger reads it too, and ReadBool takes any non-zero as true.
    WriteInteger(name, value ? 1 : 0);
}

void TKeyStore::WriteFloat(const std::string& name, double value)
{
    // The raw bytes keep the number exactly and do not depend on a decimal separator.
    WriteValue(name, TRegType::Binary, LittleEndianBytes(&value, sizeof value));
}

void TKeyStore::WriteString(const std::string& name, const std::string& value)
{
    WriteValue(name, TRegType::Sz, value);
}
