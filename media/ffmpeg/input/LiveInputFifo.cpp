/*
 * Feeds FFmpeg from a named pipe while staying able to stop. Open waits until the pipe is readable
 * and only then builds the AVIOContext, whose callback is Read with the reader itself as the
 * opaque pointer. Both wait in polls of at most 100 ms and test the interrupt before each one. The
 * reader must therefore outlive the format context that reads through it.
 */
#include "media/ffmpeg/input/LiveInputFifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kPollStepMs = 100;  // how soon an interrupt is heard
constexpr int kBufferSize = 64 * 1024;

std::string PathOf(const std::string& url)
{
    return url.rfind("file:", 0) == 0 ? url.substr(5) : url;
}

// Rounds to the nearest second, halves upward: 5000 ms gives "5 s" and 1500 ms gives "2 s".
std::string Seconds(std::chrono::milliseconds d)
{
    return std::to_string((d.count() + 500) / 1000) + " s";
}

} // namespace

bool IsFifo(const std::string& url)
{
    struct stat info {};
    return stat(PathOf(url).c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

FifoReader::FifoReader(int fd, InterruptTest* interrupt) : fd_(fd), interrupt_(interrupt) {}

FifoReader::~FifoReader()
{
    // The context's callback reads fd_ through this object, so the context goes before the
    // descriptor is closed.
    context_.reset();
    if (fd_ >= 0)
        close(fd_);
}

bool FifoReader::Interrupted() const
{
    return interrupt_ && *interrupt_ && (*interrupt_)();
}

std::unique_ptr<FifoReader> FifoReader::Open(const std::string& url, InterruptTest* interrupt,
                                             std::chrono::milliseconds firstData, std::string& error)
{
    const std::string path = PathOf(url);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the FIFO: " + std::string(std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<FifoReader> reader(new FifoReader(fd, interrupt));
    // A read before any writer came would say "end of file" at once: wait for
    // the first bytes (or a writer that came and went) instead.
    const auto deadline = std::chrono::steady_clock::now() + firstData;
    for (;;) {
        if (reader->Interrupted()) {
            error = "stopped while waiting for the FIFO";
            return nullptr;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, kPollStepMs);
        // A hangup or an error on the pipe also counts as ready; the first Read then finds out
        // which it was.
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR) {
            error = "cannot wait for the FIFO: " + std::string(std::strerror(errno));
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "nothing was written into the FIFO for " + Seconds(firstData);
            return nullptr;
        }
    }
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (buffer)
        reader->context_.reset(avio_alloc_context(buffer, kBufferSize, 0, reader.get(), &FifoReader::Read,
                                                  nullptr, nullptr));
    if (!reader->context_) {
        av_free(buffer);  // never handed over
        error = "out of memory for the FIFO's buffer";
        return nullptr;
    }
    reader->context_->seekable = 0;
    return reader;
}

int FifoReader::Read(void* opaque, uint8_t* buffer, int size)
{
    auto* reader = static_cast<FifoReader*>(opaque);
    // The limit starts anew with each call, so a slow writer does not trip it as long as some byte
    // arrives within five seconds.
    const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
    for (;;) {
        if (reader->Interrupted())
            return AVERROR_EXIT;
        // With a writer connected but the pipe empty, the non-blocking read fails with EAGAIN and
        // the loop goes on to poll; with no writer left it returns 0, which ends the input.
        const ssize_t n = read(reader->fd_, buffer, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF;  // every writer has gone
        if (errno != EAGAIN && errno != EINTR)
            return AVERROR(errno);
        if (std::chrono::steady_clock::now() >= deadline)
            return AVERROR(ETIMEDOUT);
        pollfd p{reader->fd_, POLLIN, 0};
        // The result can be ignored: whatever woke the poll, the next round tests the interrupt
        // and tries the read again.
        poll(&p, 1, kPollStepMs);
    }
}
