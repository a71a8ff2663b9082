/*
 * Gives a running publisher an address in the runtime folder: a Unix datagram socket and a record
 * file, both named after its process id. Open builds the two paths, binds the socket and then
 * writes the record; ReceiveAll drains waiting datagrams without blocking and pairs them with the
 * sender's credentials. Judging those credentials and decoding the payload are left to the caller.
 * An fd_ of -1 means closed, and the cleanup methods depend on it.
 */
#include "control/ControlChannel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "control/ControlWire.h"

TControlChannel::~TControlChannel()
{
    Close();
}

bool TControlChannel::Open(const std::string& folder, const TPublisherRecord& record, std::string& error)
{
    // Runs before record_ is overwritten, because Close unlinks the paths held there; the other
    // way round, the files of an earlier Open would stay behind.
    Close();
    record_ = record;
    record_.recordPath = RecordPathFor(folder, record.process.pid);
    record_.socketPath = SocketPathFor(folder, record.process.pid);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, since the terminating zero needs a byte: with Linux's 108-byte
    // sun_path the longest path is 107 characters.
    if (record_.socketPath.size() >= sizeof address.sun_path) {
        error = "socket path too long: \"" + record_.socketPath + "\"";
        return false;
    }
    std::memcpy(address.sun_path, record_.socketPath.c_str(), record_.socketPath.size() + 1);

    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // The sender's credentials come with each datagram: checked per message, not per connection.
    const int on = 1;
    if (setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        error = std::string("SO_PASSCRED: ") + std::strerror(errno);
        Close();
        return false;
    }
    // A file of this name can only be left by an earlier process with this id.
    unlink(record_.socketPath.c_str());
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "bind \"" + record_.socketPath + "\": " + std::strerror(errno);
        close(fd_);
        fd_ = -1;
        return false;
    }
    // Written after the bind, so whoever finds the record finds a socket that already exists.
    if (!WritePublisherRecord(record_.recordPath, record_, error)) {
        Close();
        return false;
    }
    return true;
}

std::vector<TControlDatagram> TControlChannel::ReceiveAll()
{
    std::vector<TControlDatagram> received;
    // A burst from a misbehaving sender ends this round; the rest waits for the next.
    for (int i = 0; fd_ >= 0 && i < 64; ++i) {
        // One byte over the limit: a 300-byte datagram arrives as 257 bytes, which
        // DecodeControlMessage rejects for its size.
        char buffer[kMaxControlDatagram + 1];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec io{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            // An interrupted call uses up one of the 64 turns; other errors, including an empty
            // queue, end the round.
            if (errno == EINTR)
                continue;
            break;
        }
        TControlDatagram datagram;
        // A datagram longer than the buffer arrives cut, still too long for the decoder.
        datagram.payload.assign(buffer, static_cast<size_t>(n));
        // Without a credentials entry the flag stays false, and ServeControlChannel refuses the
        // datagram.
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                datagram.credentials = true;
                datagram.pid = credentials.pid;
                datagram.uid = credentials.uid;
            }
        }
        received.push_back(std::move(datagram));
    }
    return received;
}

void TControlChannel::RemoveFiles() const
{
    if (fd_ < 0)
        return;
    unlink(record_.recordPath.c_str());
    unlink(record_.socketPath.c_str());
}

void TControlChannel::Close()
{
    // Must come before fd_ becomes -1, as RemoveFiles does nothing on a closed channel.
    RemoveFiles();
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}
