/*
 * Listens on a loopback port and holds the connections it accepts without reading or answering.
 * Take moves waiting connections into clients_, where they stay open until HangUp or the
 * destructor closes them.
 */
#include "support/SilentProbePage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TSilentProbePage::TSilentProbePage()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so the kernel picks a free one and getsockname tells which. If any
    // step fails, port_ stays 0 and Ready is false.
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 16) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

TSilentProbePage::~TSilentProbePage()
{
    HangUp();
    if (fd_ >= 0)
        close(fd_);
}

bool TSilentProbePage::Asked() const
{
    pollfd p{fd_, POLLIN, 0};
    return !clients_.empty() || poll(&p, 1, 0) > 0;
}

size_t TSilentProbePage::Take(int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    int wait = timeoutMs;
    while (poll(&p, 1, wait) > 0) {
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            break;
        clients_.push_back(client);
        // Only the first poll waits; the rest just empty the queue.
        wait = 0;
    }
    return clients_.size();
}

void TSilentProbePage::HangUp()
{
    for (int client : clients_)
        close(client);
    clients_.clear();
}
