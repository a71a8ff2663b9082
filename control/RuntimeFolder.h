// The per-user folder where running publishers can be found: one control
// socket and one record per main window. Only its owner may use it.
#pragma once

#include <string>

// $XDG_RUNTIME_DIR/airlume when that variable names a folder, else /tmp/airlume-<uid>.
std::string RuntimeFolderPath();

// Creates the folder (mode 0700) when it is missing and checks that it is a real
// folder of this user that nobody else may write. false with the reason when not.
bool PrepareRuntimeFolder(const std::string& path, std::string& error);

// The same check without creating anything; a missing folder is an error too.
bool CheckRuntimeFolder(const std::string& path, std::string& error);
