// What the server does with one datagram: a pure function of the server's
// state and the datagram, which yields the datagrams to send. No I/O here, so
// every rule can be tested offline.
//
// Rules (a datagram that breaks one is dropped, with the reason):
// - MSG_READ, exactly 8 bytes: answered with MSG_READ_REPLY, bytes 1 to 7
//   echoed and the block behind them. A block outside the area, or longer
//   than MAX_BLOCK, is not answered: no reply type can say "no such block",
//   so the client sees a lost request (the threaded build resends and gives
//   up with -1, the direct build reports -1 after its wait).
// - MSG_WRITE, 8 + length bytes: answered with MSG_WRITE_REPLY, the head
//   echoed, status 1 when stored, 0 when the block lies outside the area. A
//   stored write goes, as the same MSG_WRITE, to every other registered client.
// - MSG_REGISTER, exactly 2 bytes: the source address and port join the
//   registered set; answer 1 for a new registration, 2 when already there.
//   The registration value itself carries no meaning here. When the set is
//   full, the registration is not answered.
// - MSG_DATA, 3 + length bytes, from a registered client: forwarded unchanged
//   to every other registered client; never answered.
// - Anything else (empty, longer than MAX_DATAGRAM, sizes that disagree with
//   the length field, reply codes, unknown codes) is dropped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client_registry.h"
#include "memory_areas.h"

namespace tavrix::server {

struct ServerState {
    MemoryAreas memory;
    ClientRegistry clients;

    explicit ServerState(std::uint32_t areaBytes = DEFAULT_AREA_BYTES) : memory(areaBytes) {}
};

struct Outgoing {
    ClientAddress to;
    std::vector<std::uint8_t> bytes;
};

struct Handled {
    std::vector<Outgoing> out; // answer first, then pushes
    std::string dropReason;    // empty when the datagram was taken
};

// Status bytes of MSG_WRITE_REPLY.
inline constexpr std::uint8_t WRITE_STATUS_NOT_STORED = 0;
inline constexpr std::uint8_t WRITE_STATUS_STORED = 1;
// Results of MSG_REGISTER_REPLY.
inline constexpr std::uint8_t REGISTER_RESULT_NEW = 1;
inline constexpr std::uint8_t REGISTER_RESULT_KNOWN = 2;

Handled HandleDatagram(ServerState& state, const ClientAddress& from,
                       std::span<const std::uint8_t> datagram);

} // namespace tavrix::server
