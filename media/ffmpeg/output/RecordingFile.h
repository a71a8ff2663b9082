// A recording's file on disk. It is created exclusively, so two recordings that
// start in the same second never share a file and an existing file is never
// truncated: when the name is taken the next free one is used,
// "<name>_2<ext>", "<name>_3<ext>"...
#pragma once

#include <string>

// Creates the file at `wanted` or at the first free name after it and gives
// its path. Returns 0, or a negative errno with `error` naming the path and
// the reason. `created` tells whether the path is a new file: a device or FIFO
// named outright (/dev/null) is written to as it is, and is no recording to
// number or remove.
int CreateRecordingFile(const std::string& wanted, std::string& path, bool& created, std::string& error);

// The n-th name of the series (n >= 2): "/rec/a.mp4", 2 -> "/rec/a_2.mp4".
std::string NumberedName(const std::string& path, int n);
