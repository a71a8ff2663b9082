/*
 * Keeps one text record per publisher in a folder, beside its socket, both named after the process
 * id. Writing goes through a temporary file and a rename; listing reads each record back, compares
 * it with the running process and sorts it into live, removed or gone. The file name, the pid
 * inside the record and the process's owner and start time must all agree before a publisher
 * counts as live.
 */
#include "control/PublisherRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "control/ParseNumber.h"

namespace {

constexpr const char* kRecordPrefix = "airlume-";
constexpr const char* kRecordSuffix = ".rec";
constexpr const char* kSocketSuffix = ".sock";
constexpr size_t kMaxRecordSize = 64 * 1024;

// A caption holds the stream parameter as given, which may carry line ends.
std::string EscapeValue(const std::string& value)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Each value has to stay on one line, because the parser splits the record at line ends. A
    // line feed (0x0a) becomes \x0a, and a backslash is doubled so that the text \x0a in a caption
    // is not taken for an escape. The unsigned type lets bytes from 0x80 up pass unchanged instead
    // of comparing as negative.
    for (unsigned char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7f)
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string UnescapeValue(const std::string& value)
{
    std::string out;
    unsigned char byte = 0;
    // The doubled backslash is tested first, so \\x0a gives back the text \x0a and not a line
    // feed. A hex escape counts only when both digits parse; anything else is kept as it stands.
    // The loop's own step covers the last character of each escape.
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x' &&
                   std::from_chars(value.data() + i + 2, value.data() + i + 4, byte, 16).ptr == value.data() + i + 4) {
            out += static_cast<char>(byte);
            i += 3;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // One byte more than the limit is asked for, so an oversized file shows itself and is dropped
    // whole instead of being cut. A missing file also gives empty text, which fails to parse as a
    // record.
    std::string text(kMaxRecordSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text.size() > kMaxRecordSize ? std::string() : text;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "airlume-<pid>.rec" or ".sock": the pid, or 0 when the name is none of ours.
pid_t PidOfName(const std::string& name, const std::string& suffix)
{
    const std::string prefix = kRecordPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0 || !EndsWith(name, suffix))
        return 0;
    uint64_t pid = 0;
    // For "airlume-123.rec", 15 characters less 8 and 4 leave the 3 digits "123". A temporary
    // "airlume-123.rec.tmp" fails the suffix test above, so a record still being written is not
    // listed. The upper bound keeps the cast to pid_t from overflowing.
    if (!ParseWholeNumber(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), pid) ||
        pid == 0 || pid > 0x7fffffff)
        return 0;
    return static_cast<pid_t>(pid);
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    // The names are gathered before the caller removes files, so the deletions cannot disturb the
    // directory walk. A folder that cannot be opened gives an empty list.
    while (dirent* entry = readdir(dir))
        names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
}

bool NoSuchProcess(pid_t pid)
{
    // Signal 0 only probes. EPERM means that the process exists under another user, so ESRCH alone
    // counts as absence.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

std::string RecordPathFor(const std::string& folder, pid_t pid)
{
    return folder + "/" + kRecordPrefix + std::to_string(pid) + kRecordSuffix;
}

std::string SocketPathFor(const std::string& folder, pid_t pid)
{
    return folder + "/" + kRecordPrefix + std::to_string(pid) + kSocketSuffix;
}

std::string FormatPublisherRecord(const TPublisherRecord& r)
{
    std::ostringstream out;
    out << "class=" << EscapeValue(r.className) << "\n"
        << "caption=" << EscapeValue(r.caption) << "\n"
        << "pid=" << r.process.pid << "\n"
        << "uid=" << r.process.uid << "\n"
        << "start=" << r.process.startTime << "\n"
        << "instance=" << r.instance << "\n"
        << "handle=" << r.handle << "\n"
        << "status=" << EscapeValue(r.statusFile) << "\n";
    return out.str();
}

bool ParsePublisherRecord(const std::string& text, TPublisherRecord& record)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Only the first "=" splits the line, so a caption may hold more of them. When a key is
        // repeated, the last line wins.
        auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = UnescapeValue(line.substr(eq + 1));
    }
    TPublisherRecord r;
    uint64_t pid = 0, uid = 0, start = 0, handle = 0;
    // The class, pid and start time are required, as without the last two the process cannot be
    // identified. A missing number looks up as empty text, which ParseWholeNumber refuses; the
    // optional fields then keep their defaults.
    if (!values.count("class") || !ParseWholeNumber(values["pid"], pid) || pid == 0 || pid > 0x7fffffff ||
        !ParseWholeNumber(values["start"], start))
        return false;
    r.className = values["class"];
    r.caption = values["caption"];
    r.process.pid = static_cast<pid_t>(pid);
    r.process.startTime = start;
    if (ParseWholeNumber(values["uid"], uid))
        r.process.uid = static_cast<uid_t>(uid);
    if (!ParseWholeNumber(values["instance"], r.instance))
        r.instance = 0;
    if (ParseWholeNumber(values["handle"], handle))
        r.handle = handle;
    r.statusFile = values["status"];
    record = r;
    return true;
}

bool WritePublisherRecord(const std::string& path, const TPublisherRecord& record, std::string& error)
{
    const std::string temp = path + ".tmp";
    // A temporary file left by an earlier write would make O_EXCL fail, so it goes first. O_EXCL
    // then guarantees a newly created file, never an existing file or link, and mode 0600 keeps it
    // to its owner.
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot create \"" + temp + "\": " + std::strerror(errno);
        return false;
    }
    const std::string text = FormatPublisherRecord(record);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved before close, which may overwrite errno.
    const int writeErrno = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        error = "cannot write \"" + temp + "\": " + std::strerror(written ? errno : writeErrno);
        unlink(temp.c_str());
        return false;
    }
    // The rename replaces the record in one step, so ListPublishers sees the old text or the
    // complete new one. The temporary file lies in the same folder because a rename cannot cross
    // file systems.
    if (rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename \"" + temp + "\": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

std::vector<TPublisherRecord> ListPublishers(const std::string& folder, bool removeStale,
                                             std::vector<TPublisherRecord>* gone)
{
    std::vector<TPublisherRecord> live;
    for (const std::string& name : FolderEntries(folder)) {
        const std::string path = folder + "/" + name;
        if (pid_t pid = PidOfName(name, kRecordSuffix)) {
            TPublisherRecord record;
            // A record whose pid differs from the one in its file name is treated as unparsed.
            const bool parsed = ParsePublisherRecord(ReadSmallFile(path), record) && record.process.pid == pid;
            if (parsed && IsSameProcessAlive(record.process)) {
                record.recordPath = path;
                record.socketPath = SocketPathFor(folder, pid);
                live.push_back(record);
            } else if (removeStale && (parsed || NoSuchProcess(pid))) {
                // Reached for a parsed record whose process is no longer the same, or for an
                // unreadable one whose pid is unused; an unreadable record of an existing pid
                // stays. With removeStale set, parsed stale records all end here, so gone receives
                // entries only when it is false.
                unlink(path.c_str());
                // The id may have passed on: if the record says pid 500, start 900, and 500 now
                // runs with start 7000, the record goes but the socket name may belong to the
                // newcomer and is left.
                if (NoSuchProcess(pid))
                    unlink(SocketPathFor(folder, pid).c_str());
            } else if (gone && parsed) {
                record.recordPath = path;
                gone->push_back(record);
            }
        } else if (pid_t owner = PidOfName(name, kSocketSuffix)) {
            // A publisher binds its socket just before it writes its record, so
            // a socket alone is stale only once its process is gone.
            if (removeStale && NoSuchProcess(owner))
                unlink(path.c_str());
        }
    }
    // Start times count clock ticks, so two processes can share one; the pid then settles the
    // order.
    const auto oldestFirst = [](const TPublisherRecord& a, const TPublisherRecord& b) {
        return a.process.startTime != b.process.startTime ? a.process.startTime < b.process.startTime
                                                          : a.process.pid < b.process.pid;
    };
    std::sort(live.begin(), live.end(), oldestFirst);
    if (gone)
        std::sort(gone->begin(), gone->end(), oldestFirst);
    return live;
}

void RemovePublisherFiles(const TPublisherRecord& record)
{
    // Entries that ListPublishers put in gone carry no socket path, so only their record is
    // removed.
    if (!record.recordPath.empty())
        unlink(record.recordPath.c_str());
    if (!record.socketPath.empty())
        unlink(record.socketPath.c_str());
}
