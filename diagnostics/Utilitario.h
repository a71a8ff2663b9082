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

// Whether this process may write its logs and status files into the folder:
// it must belong to the process's user, and no one else may write in it (group
// and other write permission on a folder of ours is taken away). A folder of
// another user is refused: someone else could read what we write or plant
// links where we write. The refusal is told once per folder on standard error,
// since no log can be written there.
bool PastaConfigPropria(const std::string& folder);

// The user's application-data folder for CSIDL_APPDATA ($XDG_CONFIG_HOME, else
// ~/.config), without a trailing "/"; the empty text for other numbers or when
// no home folder is known.
constexpr int CSIDL_APPDATA = 26;
std::string PastaEspecial(int csidl);

bool ExisteDiretorio(const std::string& path);
bool CriarDiretorio(const std::string& path);  // with every missing parent
// The same, creating the missing folders with the given permission bits.
bool CriarDiretorio(const std::string& path, unsigned mode);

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
// The same with a given decimal separator.
double StrToFloatDefault(const std::string& text, double fallback, char decimalSeparator);
// The shortest decimal form of at most 15 significant digits, with the given
// decimal separator ("2,5" for two and a half under a comma).
std::string FloatToStr(double value, char decimalSeparator);
// Whole text as a decimal 32-bit integer; false when it is not one.
bool TryStrToInt(const std::string& text, int& value);
int StrToIntDef(const std::string& text, int fallback);

// Whether the machine reaches the network: a non-loopback interface that is up,
// then an HTTP request with a time-out of a few seconds to the probe page
// (AIRLUME_CONNECTION_CHECK_URL when set). Internal failures count as connected.
bool ConectadoInternet();
