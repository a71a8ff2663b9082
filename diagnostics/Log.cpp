#include "diagnostics/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "diagnostics/DateTime.h"
#include "diagnostics/FileReplace.h"
#include "diagnostics/Utilitario.h"

namespace {

const std::string kSeparator(65, '-');
const char* const kShowLogCaption =
    "Foi gerado um erro (Para desativar, retire o parâmetro /SHOWLOG ao iniciar a aplicação)";
constexpr int kAttempts = 10;
// Names tried for one archive before the log is left where it is.
constexpr int kArchiveNames = 1000;

// One writer at a time within the process; other processes take turns
// through TFileTurn.
std::mutex g_writeMutex;

std::mutex g_handlerMutex;
ShowLogHandler g_showLogHandler;

// The part of a path before its extension (the last "." of the file name).
std::string WithoutExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

std::string FileNamePart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Callers name the log's extension as ".log" or ".LOG" alike and mean one
// file; on a file system that tells case apart they must be made one.
std::string LogExtension(const std::string& extension)
{
    return LowerAscii(extension) == ".log" ? ".LOG" : extension;
}

std::string LogFileName(const std::string& extension, const std::string& suffix)
{
    const std::string base = WithoutExtension(ExecutablePath()) + suffix;
    return FileNamePart(WithoutExtension(base) + LogExtension(extension));
}

// Every line break of the text as CR LF.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

bool HasOnlyCrLfLines(const std::string& text)
{
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        if (at == 0 || text[at - 1] != '\r')
            return false;
    }
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
        if (at + 1 >= text.size() || text[at + 1] != '\n')
            return false;
    }
    return true;
}

// The older content as whole CR LF lines, the way a list of lines writes it
// back; a log written by this writer passes unchanged.
std::string AsCrLfLines(const std::string& content)
{
    std::string lines = HasOnlyCrLfLines(content) ? content : WithCrLf(content);
    if (!lines.empty() && (lines.size() < 2 || lines.compare(lines.size() - 2, 2, "\r\n") != 0))
        lines += "\r\n";
    return lines;
}

std::string BuildEntry(const std::string& message)
{
    // Two clock reads, the date first, as the stamp has always been made.
    const std::string stamp = DateToStr(NowDateTime(), UserFormatSettings()) + "-" +
                              TimeToStr(NowDateTime(), UserFormatSettings());
    return kSeparator + "\r\n" + WithCrLf("[" + stamp + "] Executando..: " + message) + "\r\n";
}

// The size of the file at the path; 0 when there is none.
uint64_t FileSize(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Gives the file a second name without replacing anything there: a hard link,
// or on a file system without them a rename that refuses to replace; `moved`
// tells which of the two it was. On failure `code` tells why.
bool NameAside(const std::string& path, const std::string& aside, bool& moved, int& code)
{
    moved = false;
    if (link(path.c_str(), aside.c_str()) == 0)
        return true;
    code = errno;
    if (code == EEXIST)
        return false;
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
        moved = true;
        return true;
    }
    code = errno;
    return false;
}

// A full log under its dated archive name; empty when no name could be given
// (the log then stays and grows).
std::string ArchiveFullLog(const std::string& path, bool& moved)
{
    const TDateTime now = NowDateTime();
    for (int n = 1; n <= kArchiveNames; ++n) {
        const std::string aside = LogArchivePath(path, now, n);
        int code = 0;
        if (NameAside(path, aside, moved, code))
            return aside;
        if (code != EEXIST)
            return "";
    }
    return "";
}

// A new log could not be written: the full one takes its own name back.
void UndoArchive(const std::string& path, const std::string& aside, bool moved)
{
    if (moved)
        renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    else
        unlink(aside.c_str());
}

bool ReadOlder(const std::string& path, std::string& older)
{
    if (!PathExists(path))
        return true;
    std::string error;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (ReadWholeFile(path, older, error))
            return true;
    }
    return false;
}

void WriteEntry(const std::string& entry, const std::string& path)
{
    std::lock_guard lock(g_writeMutex);
    TFileTurn turn(path);
    // A full log goes aside whole before it is read, so an entry costs the
    // same however long the installation has run.
    bool moved = false;
    const std::string aside = FileSize(path) > kLogArchiveBytes ? ArchiveFullLog(path, moved) : "";
    std::string older;
    // A log that cannot be read keeps what it has; this entry is lost.
    if (aside.empty() && !ReadOlder(path, older))
        return;
    const std::string content = older.empty() ? entry : entry + "\r\n" + AsCrLfLines(older);
    std::string error;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (ReplaceFileContents(path, content, error))
            return;
    }
    if (!aside.empty())
        UndoArchive(path, aside, moved);
}

void ShowEntry(const std::string& entry)
{
    if (!ExisteParametro("SHOWLOG"))
        return;
    ShowLogHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_showLogHandler;
    }
    if (handler)
        handler(kShowLogCaption, entry);
}

} // namespace

void GravaLog(const std::string& message, const std::string& extension, const std::string& suffix)
{
    std::string entry;
    try {
        entry = BuildEntry(message);
        const std::string folder = PastaConfigUsuario();
        if (PastaConfigPropria(folder))
            WriteEntry(entry, folder + LogFileName(extension, suffix));
    } catch (...) {
        // The caller goes on as if the entry were written.
    }
    try {
        ShowEntry(entry);
    } catch (...) {
    }
}

std::string LogArchivePath(const std::string& logPath, TDateTime when, int n)
{
    const std::string extension = logPath.substr(WithoutExtension(logPath).size());
    return WithoutExtension(logPath) + "-" + FormatDateTime("yyyy_mm_dd_hh_nn_ss", when) +
           (n > 1 ? "_" + std::to_string(n) : "") + extension;
}

std::string LogFilePath(const std::string& suffix)
{
    return PastaConfigUsuario() + LogFileName(".LOG", suffix);
}

void SetShowLogHandler(ShowLogHandler handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_showLogHandler = std::move(handler);
}
