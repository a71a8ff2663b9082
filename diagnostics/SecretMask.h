// Stream keys, tokens and passwords never reach a log line, the status file or
// the window in the clear. One routine masks whatever text it is given: a
// destination, a writer's options text, an engine message, a whole log line.
#pragma once

#include <string>

// The text with every secret replaced by "****":
// - in each URL (scheme://...): the password of "user:password@", the whole
//   query and fragment, and the path after its first segment (after the first
//   two for RTMP with three or more segments, where the second names the
//   application's instance), which is where stream keys go;
// - the value of every name=value, name='value' or name="value" pair whose
//   name carries a secret (see IsSecretOptionName).
// A destination of several outputs ("a|b", each optionally after "[options]"
// as FFmpeg's tee muxer writes them) is masked output by output: each URL ends
// at the "|" before the next one.
// Plain paths and folders pass as they are; masking a masked text changes nothing.
// Destinations named by RememberDestination are masked whole wherever they stand.
std::string MaskStreamSecrets(const std::string& text);

// A destination text as a whole: each output's URL is masked to its end,
// whatever it holds (blanks, control characters, quotes), where a URL in a
// line of text ends at the first blank.
std::string MaskDestination(const std::string& destination);

// From now on MaskStreamSecrets shows this destination, wherever it stands in
// a text (as given, or as PrintableText makes it), as MaskDestination does,
// so a key with a blank in it is not cut short in a log line, an engine
// message or the health file. The process's own destination is named once,
// at start; any thread may mask meanwhile.
void RememberDestination(const std::string& destination);

// For an address whose path and query name nothing secret but their tokens (a
// Graph API request, whose video id the operator needs to see): only the
// values of secret-named pairs (access_token=****), the password of
// "user:password@" and the fragment are masked.
std::string MaskTokens(const std::string& text);

// Whether an option of that name holds a secret: one of its words (the parts
// between characters that are not letters or digits, any case) contains
// token, secret, playpath, streamid, password, passwd, passphrase, credential,
// cookie or header, begins with pass or auth, ends in key, or is conn.
bool IsSecretOptionName(const std::string& name);
