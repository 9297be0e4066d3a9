// The clients that registered with the server, by IPv4 address and UDP port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::server {

struct ClientAddress {
    std::uint8_t address[4]; // dotted order
    std::uint16_t port;      // host byte order

    bool operator==(const ClientAddress&) const = default;
};

std::string ClientAddress_Text(const ClientAddress& client); // "127.0.0.1:40001"

// A bound on the registered set, so a flood of registrations from ever new
// ports cannot grow it without end.
inline constexpr std::size_t MAX_REGISTERED_CLIENTS = 1024;

enum class Registration { Added, AlreadyRegistered, Full };

class ClientRegistry {
  public:
    Registration Add(const ClientAddress& client);
    bool Contains(const ClientAddress& client) const;
    // Every registered client but `except`, in order of registration.
    std::vector<ClientAddress> Others(const ClientAddress& except) const;
    std::size_t Size() const { return clients_.size(); }

  private:
    std::vector<ClientAddress> clients_;
};

} // namespace tavrix::server
