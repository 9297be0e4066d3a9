// The direct build's readers of datagrams from the peer: the answer handling
// of Mem_Reg, Mem_Read and Mem_Write, and Mem_Receive. Each input is one
// datagram sent over loopback from a socket that plays the peer, waiting in
// the endpoint before the call, so the call takes it as its answer (or as a
// pushed message) at once. The rules of the build say what each call must
// return and write; destinations are exactly as large as the host promises.
//
// Input: byte 0 the call (% 4: registration, read, write, receive), bytes 1-2
// the block length of a read or write (little-endian, % 7993), then the
// datagram (at least 1 byte; at most 20 for a registration, 8000 otherwise,
// so that no call has to wait out its timer).
#include <poll.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "direct_client_state.h"
#include "platform.h"
#include "tavrix_direct.h"

using namespace tavrix;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint8_t LOOPBACK[4] = {127, 0, 0, 1};

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Link {
    platform::SocketHandle peer = -1;
    std::uint16_t clientPort = 0;
};

Link& Connected() {
    static Link link = [] {
        Link made;
        platform::Sockets_Start();
        made.peer = platform::Socket_CreateUdp();
        Check(made.peer > 0 && platform::Socket_Bind(made.peer, LOOPBACK, 0) == 0);
        platform::Socket_SetNonBlocking(made.peer);
        Check(Mem_Connect("127.0.0.1", platform::Socket_LocalPort(made.peer), 0) == 1);
        made.clientPort = platform::Socket_LocalPort(DirectClient.link.endpoint);
        return made;
    }();
    return link;
}

// Sends the datagram to the client and waits until it lies in its endpoint.
void Deliver(const Link& link, const Bytes& datagram) {
    Check(platform::Socket_SendTo(link.peer, datagram.data(),
                                  static_cast<std::int32_t>(datagram.size()), LOOPBACK,
                                  link.clientPort) == static_cast<std::int32_t>(datagram.size()));
    pollfd waiting{DirectClient.link.endpoint, POLLIN, 0};
    Check(poll(&waiting, 1, 1000) == 1);
}

// The requests the client sent during the call, each checked by its layout.
void CheckRequests(const Link& link, std::uint8_t expectedType, std::int32_t expectedSize) {
    static std::uint8_t buffer[65536];
    int requests = 0;
    std::uint8_t source[4];
    for (;;) {
        std::int32_t n =
            platform::Socket_ReceiveFrom(link.peer, buffer, sizeof buffer, source, nullptr);
        if (n < 0) break;
        ++requests;
        Check(n == expectedSize && buffer[0] == expectedType);
    }
    Check(requests == (expectedSize > 0 ? 1 : 0));
}

std::uint8_t At(const Bytes& datagram, std::size_t offset) {
    return offset < datagram.size() ? datagram[offset] : 0; // bytes behind the datagram read as 0
}

void Registration(const Link& link, const Bytes& datagram) {
    Deliver(link, datagram);
    std::int32_t got = Mem_Reg(0x1234);
    CheckRequests(link, 6, 2);
    bool answer =
        datagram.size() >= 2 && datagram[0] == 7 && (datagram[1] == 1 || datagram[1] == 2);
    Check(got == (answer ? datagram[1] : -1));
}

void Read(const Link& link, std::int32_t length, const Bytes& datagram) {
    Deliver(link, datagram);
    Bytes destination(static_cast<std::size_t>(length), 0x5A);
    std::int32_t got = Mem_Read(3, 258, length, destination.data());
    CheckRequests(link, 1, 8);
    std::int32_t field = At(datagram, 6) | (At(datagram, 7) << 8);
    Check(got == field);
    for (std::int32_t i = 0; i < length; ++i)
        Check(destination[i] == (got > 0 ? At(datagram, 8 + static_cast<std::size_t>(i)) : 0x5A));
}

void Write(const Link& link, std::int32_t length, const Bytes& datagram) {
    Deliver(link, datagram);
    Bytes source(static_cast<std::size_t>(length), 0x11);
    std::int32_t got = Mem_Write(1, source.data(), 77, length);
    CheckRequests(link, 3, 8 + length);
    Check(got == At(datagram, 8));
}

void Receive(const Link& link, const Bytes& datagram) {
    Deliver(link, datagram);
    static const Bytes untouched(MAX_DATA_PAYLOAD, 0x5A);
    Bytes destination = untouched;
    std::uint8_t area = 0xEE;
    std::uint32_t address = 0xEEEEEEEE;
    std::int32_t got = Mem_Receive(&area, &address, destination.data());
    CheckRequests(link, 0, 0);

    std::int32_t n = static_cast<std::int32_t>(datagram.size());
    std::int32_t count = 0, head = 0;
    std::uint8_t expectedArea = 0xEE;
    std::uint32_t expectedAddress = 0xEEEEEEEE;
    if (n >= 4 && datagram[0] == 3 && n >= 8) {
        head = 8;
        count = std::min<std::int32_t>(datagram[6] | (datagram[7] << 8), n - 8);
        expectedArea = datagram[1];
        expectedAddress = static_cast<std::uint32_t>(datagram[2]) | (datagram[3] << 8) |
                          (datagram[4] << 16) | (static_cast<std::uint32_t>(datagram[5]) << 24);
    } else if (n >= 4 && datagram[0] == 5) {
        head = 3;
        count = std::min<std::int32_t>(datagram[1] | (datagram[2] << 8), n - 3);
        expectedArea = 0;
        expectedAddress = 0;
    }
    Check(got == count && area == expectedArea && address == expectedAddress);
    if (count > 0) Check(std::memcmp(destination.data(), datagram.data() + head, count) == 0);
    Check(std::memcmp(destination.data() + count, untouched.data(), untouched.size() - count) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    Link& link = Connected();
    std::uint8_t call = data[0] % 4;
    std::int32_t length = (data[1] | (data[2] << 8)) % (MAX_BLOCK + 1);
    std::size_t limit = call == 0 ? REGISTER_BUFFER_BYTES : MAX_DATAGRAM;
    Bytes datagram(data + 3, data + std::min(size, 3 + limit));
    switch (call) {
    case 0:
        Registration(link, datagram);
        break;
    case 1:
        Read(link, length, datagram);
        break;
    case 2:
        Write(link, length, datagram);
        break;
    default:
        Receive(link, datagram);
        break;
    }
    return 0;
}
