#include "control/ControlWire.h"
#include "control/ParseNumber.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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
    const std::string prefix = std::string(kControlMessageName) + " ";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::string fields = text.substr(prefix.size());
    const auto blank = fields.find(' ');
    if (blank == std::string::npos || !ParseWholeNumber(fields.substr(0, blank), message.handle) ||
        !ParseWholeNumber(fields.substr(blank + 1), message.parameter))
        return std::nullopt;
    return message;
}

bool SendControlDatagram(const std::string& socketPath, const std::string& datagram, std::string& error)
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
    const ssize_t sent = sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int sendErrno = errno;
    close(fd);
    if (sent != static_cast<ssize_t>(datagram.size())) {
        error = "\"" + socketPath + "\": " + std::strerror(sendErrno);
        return false;
    }
    return true;
}
