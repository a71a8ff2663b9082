// Texts from outside (command line, files, peers, the media engine) go into
// line-based files that other programs parse: the log and the status file.
// One stray line break there forges an entry or shifts every line after it.
#pragma once

#include <string>

// The text as one printable line of UTF-8: every control character (C0, DEL,
// C1, the Unicode line and paragraph separators) becomes a blank, and every
// byte that is not part of a well-formed UTF-8 sequence becomes U+FFFD.
std::string PrintableText(const std::string& text);
