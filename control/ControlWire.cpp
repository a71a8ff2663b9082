/*
 * Turns control messages into text and back, and delivers one datagram to a publisher's socket.
 * The encoders build what DecodeControlMessage accepts, and the decoder returns nothing for input
 * that fits neither form. SendControlDatagram opens a socket for a single message and retries a
 * full queue until its deadline. The functions keep no state between calls.
 */
#include "control/ControlWire.h"
#include "control/ParseNumber.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

std::string EncodeControlMessage(uint64_t senderHandle, int64_t parameter)
{
    return std::string(kControlMessageName) + " " + std::to_string(senderHandle) + " " + std::to_string(parameter);
}

std::string EncodeReplaceRequest()
{
    return kReplaceRequestName;
}

std::optional<TControlMessage> DecodeControlMessage(const std::string& datagram)
{
    // The size is checked before the line feed is dropped, so that byte counts towards the 256.
    if (datagram.size() > kMaxControlDatagram)
        return std::nullopt;
    std::string text = datagram;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    TControlMessage message;
    if (text == kReplaceRequestName) {
        message.kind = TControlMessage::EKind::Replace;
        return message;
    }
    // The blank belongs to the prefix, so a longer word that merely starts with the name does not
    // match.
    const std::string prefix = std::string(kControlMessageName) + " ";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::string fields = text.substr(prefix.size());
    const auto blank = fields.find(' ');
    // The first blank splits the fields: "Airlume Message 77 2" gives handle 77 and parameter 2,
    // hence Code() 2. A missing blank or a number that fails to parse rejects the whole datagram.
    if (blank == std::string::npos || !ParseWholeNumber(fields.substr(0, blank), message.handle) ||
        !ParseWholeNumber(fields.substr(blank + 1), message.parameter))
        return std::nullopt;
    return message;
}

bool SendControlDatagram(const std::string& socketPath, const std::string& datagram, std::string& error,
                         int waitMs)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        error = "socket path too long: \"" + socketPath + "\"";
        return false;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Connected, the socket polls writable only once the receiver's queue has
    // room, so a wait for room costs nothing while it lasts.
    int code = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        code = errno;
    } else {
        // A negative wait counts as zero, and the steady clock keeps the deadline unaffected by
        // changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
        for (;;) {
            if (send(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
                static_cast<ssize_t>(datagram.size())) {
                code = 0;
                break;
            }
            code = errno;
            if (code == EINTR)
                continue;
            if (code != EAGAIN && code != EWOULDBLOCK)
                break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            // Tested after a send has failed, so even a wait of 0 makes one attempt.
            if (left.count() <= 0)
                break;
            // The cast above drops fractions, so one millisecond is added: 2.7 ms left becomes 2,
            // and the poll waits up to 3 rather than waking early. Longer waits are split into
            // polls of at most 1000 ms, each followed by another send.
            pollfd room{fd, POLLOUT, 0};
            // A poll that ends early (a signal, a wake-up without room) just sends again.
            poll(&room, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1000)));
        }
    }
    // The reason is built from code, saved earlier, because close may change errno.
    close(fd);
    if (code == 0)
        return true;
    if (code == EAGAIN || code == EWOULDBLOCK)
        error = "\"" + socketPath + "\": its queue stayed full" +
                (waitMs > 0 ? " for " + std::to_string(waitMs) + " ms" : std::string());
    else
        error = "\"" + socketPath + "\": " + std::strerror(code);
    return false;
}
