// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <string>

class TTempDir {
public:
    // Creates a fresh folder under $TMPDIR (else /tmp) named after the prefix.
    explicit TTempDir(const std::string& prefix = "airlume-test");
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // The folder, without a trailing "/".
    const std::string& Path() const { return path_; }
    // Path() + "/" + name; creates nothing.
    std::string File(const std::string& name) const;

private:
    std::string path_;
};
