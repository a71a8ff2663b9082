// Small routines the subsystems share: folders, the switch test, text helpers,
// the connection check.
#pragma once

#include <string>

// The running executable: its full path, its folder (with a trailing "/"), its
// file name without extension. Tests may name another executable.
std::string ExecutablePath();
std::string ExecutableDir();
std::string ExecutableName();
void SetExecutablePathForTests(const std::string& path);

// The per-user folder ($XDG_CONFIG_HOME, else ~/.config) followed by the
// executable's name, or by the given name, and a trailing "/"; created when missing.
std::string PastaConfigUsuario(const std::string& name = "");

bool ExisteDiretorio(const std::string& path);
bool CriarDiretorio(const std::string& path);  // with every missing parent

// True when a command-line parameter is the switch, "/" and "-" ignored, trimmed,
// letters a to z compared without case.
bool ExisteParametro(const std::string& name);

// Replaces every occurrence, left to right, not rescanning what it put in.
std::string SubstituirTexto(const std::string& text, const std::string& find,
                            const std::string& replacement, bool ignoreCase);

// Upper- and lower-casing of the letters a to z only.
std::string UpperAscii(std::string text);
std::string LowerAscii(std::string text);
// Trims blanks and control characters at both ends.
std::string TrimText(const std::string& text);

// Whole text as a decimal number with the user's decimal separator; else the default.
double StrToFloatDefault(const std::string& text, double fallback);
// Whole text as a decimal 32-bit integer; false when it is not one.
bool TryStrToInt(const std::string& text, int& value);
int StrToIntDef(const std::string& text, int fallback);

// Whether the machine reaches the network: a non-loopback interface that is up,
// then an HTTP request with a time-out of a few seconds to the probe page
// (AIRLUME_CONNECTION_CHECK_URL when set). Internal failures count as connected.
bool ConectadoInternet();
