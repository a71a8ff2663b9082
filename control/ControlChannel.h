// A publisher's end of the control channel: its datagram socket in the runtime
// folder and the record beside it. Every datagram comes with the sender's
// credentials as the kernel saw them when it was sent.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "control/PublisherRecord.h"

struct TControlDatagram {
    bool credentials = false;  // false: the kernel gave none (never accept such a one)
    pid_t pid = 0;
    uid_t uid = 0;
    std::string payload;
};

class TControlChannel {
public:
    TControlChannel() = default;
    ~TControlChannel();
    TControlChannel(const TControlChannel&) = delete;
    TControlChannel& operator=(const TControlChannel&) = delete;

    // Binds <folder>/airlume-<pid>.sock and writes the record beside it. false with the reason.
    bool Open(const std::string& folder, const TPublisherRecord& record, std::string& error);
    int Fd() const { return fd_; }
    const TPublisherRecord& Record() const { return record_; }

    // Every datagram waiting now; never blocks.
    std::vector<TControlDatagram> ReceiveAll();

    // Removes the socket and the record from the folder; the socket stays open.
    // Only unlink calls on paths fixed at Open, so any thread may run it on the
    // way out of the process.
    void RemoveFiles() const;
    // Removes the files and closes the socket; again is harmless.
    void Close();

private:
    int fd_ = -1;
    TPublisherRecord record_;
};
