// The server's one UDP socket (POSIX).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "client_registry.h"

namespace tavrix::server {

class ServerSocket {
  public:
    ServerSocket() = default;
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Binds a non-blocking socket; false with `error` set when that fails.
    bool Open(const std::uint8_t address[4], std::uint16_t port, std::string& error);
    // The address and port actually bound.
    ClientAddress Bound() const { return bound_; }

    // Waits up to `timeoutMs` for a datagram; false on timeout or interruption.
    bool WaitReadable(int timeoutMs) const;
    // Takes one waiting datagram. Returns its full size (which may exceed
    // `buffer`, whose bytes then hold its beginning), or -1 when none waits.
    long Receive(std::span<std::uint8_t> buffer, ClientAddress& from) const;
    // True when the system took the datagram.
    bool Send(const ClientAddress& to, std::span<const std::uint8_t> bytes) const;

  private:
    int fd_ = -1;
    ClientAddress bound_{};
};

} // namespace tavrix::server
