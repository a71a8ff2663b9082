// A named pipe (FIFO) as a sink. FFmpeg opens one with a blocking open(2) and
// reads it with blocking reads, neither of which hears an interrupt: a FIFO
// that nobody writes into would hold the capture thread, and with it the end
// of the broadcast, for ever. Here the FIFO is opened without blocking and
// read through FFmpeg's custom I/O with short polls that hear the interrupt.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <memory>
#include <string>

#include "media/ffmpeg/common/AvPtr.h"
#include "media/ffmpeg/input/LiveInputOpen.h"

// Whether the path (or "file:" URL) names a FIFO.
bool IsFifo(const std::string& url);

class FifoReader {
public:
    ~FifoReader();
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    // Opens the FIFO and waits until its first bytes are there, at most
    // `firstData`; null with `error` saying why (nothing written in time, the
    // wait interrupted, the FIFO unusable).
    static std::unique_ptr<FifoReader> Open(const std::string& url, InterruptTest* interrupt,
                                            std::chrono::milliseconds firstData, std::string& error);

    // What FFmpeg reads through (the format context's pb, with custom I/O).
    AVIOContext* Context() const { return context_.get(); }

    // A read that waits longer than this for a byte fails.
    static constexpr std::chrono::milliseconds kReadLimit{5000};

private:
    FifoReader(int fd, InterruptTest* interrupt);
    static int Read(void* opaque, uint8_t* buffer, int size);
    bool Interrupted() const;

    int fd_ = -1;
    InterruptTest* interrupt_ = nullptr;
    AvIoContextPtr context_;
};
