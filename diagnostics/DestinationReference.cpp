/*
 * Turns a command-line parameter into a destination, fetching it from a file when the parameter
 * begins with "@". ResolveDestinationParameter strips the mark and hands the path to
 * ReadDestinationReference, which cuts the first line out of the bytes that ReadHead collected and
 * cleans it. A failure travels up as false with its reason in `error`, and only the outermost
 * function reports it and answers with the empty text.
 */
#include "diagnostics/DestinationReference.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diagnostics/FileReplace.h"
#include "diagnostics/PrintableText.h"

namespace {

constexpr char kReferenceMark = '@';

// Closes the descriptor on every way out.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : m_fd(fd) {}
    ~TFileDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another file.
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Up to `limit` bytes of the file, or the reason there are none.
bool ReadHead(const std::string& path, size_t limit, std::string& head, std::string& error)
{
    // Non-blocking, so that a FIFO or a device named by mistake cannot hold
    // the start; such files are refused below before anything is read.
    TFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (const std::string kind = NonRegularFileKind(st.st_mode); !kind.empty()) {
        error = "it is " + kind + ", not a file";
        return false;
    }
    // Sized in advance so that read can write straight into it; the resize at the end drops the
    // unused zeros, which would otherwise count towards the line's length.
    head.assign(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = read(fd.Get(), head.data() + got, limit - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
        // npos is the largest size_t, so a missing newline fails this test and reading goes on.
        if (head.find('\n') < got)
            break;
    }
    head.resize(got);
    return true;
}

bool IsTrailingBlank(char c)
{
    // Without the cast, bytes from 0x80 up are negative where char is signed, and the end of a
    // UTF-8 path would be stripped as control characters.
    return c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

} // namespace

bool ReadDestinationReference(const std::string& path, std::string& destination, std::string& error)
{
    std::string head;
    // One byte beyond the limit tells a line of exactly 65536 bytes, which passes, from a longer
    // one.
    if (!ReadHead(path, kDestinationReferenceMaxBytes + 1, head, error))
        return false;
    const size_t end = head.find('\n');
    if ((end == std::string::npos ? head.size() : end) > kDestinationReferenceMaxBytes) {
        error = "its first line is longer than " + std::to_string(kDestinationReferenceMaxBytes) + " bytes";
        return false;
    }
    std::string line = head.substr(0, end);
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line.erase(0, 3);
    while (!line.empty() && IsTrailingBlank(line.back()))
        line.pop_back();
    // NUL bytes at the end went with the trailing control characters, so this finds only one with
    // text after it.
    if (line.find('\0') != std::string::npos) {
        error = "its first line holds a NUL byte";
        return false;
    }
    if (line.empty()) {
        error = "its first line holds no destination";
        return false;
    }
    destination = line;
    return true;
}

std::string ResolveDestinationParameter(const std::string& parameter,
                                        const std::function<void(const std::string&)>& report)
{
    if (parameter.empty() || parameter[0] != kReferenceMark)
        return parameter;
    const std::string path = parameter.substr(1);
    std::string destination, error;
    if (!path.empty() && ReadDestinationReference(path, destination, error))
        return destination;
    const std::string line = PrintableText(path.empty() ? "Destination file not read: \"@\" names no file"
                                                        : "Destination file not read: " + path + ": " + error);
    std::fprintf(stderr, "airlume: %s\n", line.c_str());
    // Calling an empty std::function would throw, so a caller may pass none.
    if (report)
        report(line);
    return "";
}
