// A small typed key-value store in two roots, each a text file: the user's
// root in the per-user folder and the machine's root in a folder that
// AIRLUME_MACHINE_CONFIG_DIR can redirect (default /etc/airlume). Keys are
// paths of names parted by "\", values are named and typed (32-bit integer,
// bytes, text); names of keys and values compare without regard to case.
//
// The object is positioned on one root and, once opened, on one key there;
// value operations work on that key. Nothing is cached: each call reads the
// root's file, and each change rewrites it within a turn on the file.
#pragma once

#include <stdexcept>
#include <string>

class ERegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TRegRoot { CurrentUser, LocalMachine };
enum class TRegType { Dword, Binary, Sz };

class TKeyStore {
public:
    TKeyStore() = default;

    // The file that holds a root.
    static std::string RootFilePath(TRegRoot root);

    TRegRoot RootKey() const { return root_; }
    // Changing the root closes the open key.
    void SetRootKey(TRegRoot root);

    // Opens a key: a path that starts with "\" from the root, any other from
    // the key that is open (or the root when none is). With canCreate a missing
    // key is created. false when the key is missing and may not be created, or
    // the root's file cannot be written.
    bool OpenKey(const std::string& path, bool canCreate);
    void CloseKey();
    bool HasOpenKey() const { return open_; }
    // The open key's path from its root, without a leading "\".
    const std::string& CurrentPath() const { return current_; }
    bool KeyExists(const std::string& path) const;

    bool ValueExists(const std::string& name) const;
    // false when the open key has no value of that name.
    bool GetDataType(const std::string& name, TRegType& type) const;

    // Reads raise ERegistryError "Invalid data type for '<name>'" for a value of
    // another type or size, and for a missing value.
    int ReadInteger(const std::string& name) const;
    bool ReadBool(const std::string& name) const;
    double ReadFloat(const std::string& name) const;
    std::string ReadString(const std::string& name) const;

    // Writes raise ERegistryError "Failed to set data for '<name>'".
    void WriteInteger(const std::string& name, int value);
    void WriteBool(const std::string& name, bool value);
    void WriteFloat(const std::string& name, double value);
    void WriteString(const std::string& name, const std::string& value);

private:
    std::string Resolve(const std::string& path) const;
    bool ReadValue(const std::string& name, TRegType& type, std::string& data) const;
    void WriteValue(const std::string& name, TRegType type, const std::string& data);

    TRegRoot root_ = TRegRoot::CurrentUser;
    std::string current_;
    bool open_ = false;
};
