#include "server_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrix::server {

namespace {

sockaddr_in ToSockaddr(const std::uint8_t address[4], std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr.s_addr, address, 4); // dotted order is network order
    return sa;
}

ClientAddress FromSockaddr(const sockaddr_in& sa) {
    ClientAddress client{};
    std::memcpy(client.address, &sa.sin_addr.s_addr, 4);
    client.port = ntohs(sa.sin_port);
    return client;
}

// Room for bursts: the server answers at once, but a host may fire many
// requests before it looks.
constexpr int SOCKET_BUFFER_BYTES = 1 << 20;

} // namespace

ServerSocket::~ServerSocket() {
    if (fd_ >= 0) close(fd_);
}

bool ServerSocket::Open(const std::uint8_t address[4], std::uint16_t port, std::string& error) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("cannot create a UDP socket: ") + std::strerror(errno);
        return false;
    }
    int size = SOCKET_BUFFER_BYTES;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in sa = ToSockaddr(address, port);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = "cannot listen on " + ClientAddress_Text(FromSockaddr(sa)) + ": " +
                std::strerror(errno);
        return false;
    }
    socklen_t length = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length);
    bound_ = FromSockaddr(sa);
    return true;
}

bool ServerSocket::WaitReadable(int timeoutMs) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0 && (p.revents & (POLLIN | POLLERR));
}

long ServerSocket::Receive(std::span<std::uint8_t> buffer, ClientAddress& from) const {
    for (int errors = 0; errors < 8;) {
        sockaddr_in sa{};
        socklen_t length = sizeof sa;
        // MSG_TRUNC: the result is the datagram's full size even when it did
        // not fit, so oversized datagrams can be reported as such.
        ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&sa), &length);
        if (n >= 0) {
            from = FromSockaddr(sa);
            return static_cast<long>(n);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        // Errors such as a reported unreachable port concern an earlier send;
        // the next datagram may be waiting behind them.
        if (errno != EINTR) ++errors;
    }
    return -1;
}

bool ServerSocket::Send(const ClientAddress& to, std::span<const std::uint8_t> bytes) const {
    sockaddr_in sa = ToSockaddr(to.address, to.port);
    ssize_t n;
    do {
        n = sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes.size());
}

} // namespace tavrix::server
