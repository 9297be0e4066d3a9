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
#include "view_check.h"

using namespace tavrix;
using tavrix::fuzz::Check;
using tavrix::fuzz::DecodeChecked;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint8_t LOOPBACK[4] = {127, 0, 0, 1};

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

void Registration(const Link& link, const Bytes& datagram) {
    Deliver(link, datagram);
    std::int32_t got = Mem_Reg(0x1234);
    CheckRequests(link, 6, 2);
    // Only a whole MSG_REGISTER_REPLY carrying 1 or 2 is a registration.
    MessageView view = DecodeChecked(datagram, 0, true);
    bool answer =
        view.type == MSG_REGISTER_REPLY && view.hasResult && (view.result == 1 || view.result == 2);
    Check(got == (answer ? view.result : -1));
}

// Whatever arrives is the answer, laid out as a read answer; fields and data
// bytes behind the datagram's end count as zero.
void Read(const Link& link, std::int32_t length, const Bytes& datagram) {
    Deliver(link, datagram);
    Bytes destination(static_cast<std::size_t>(length), 0x5A);
    std::int32_t got = Mem_Read(3, 258, length, destination.data());
    CheckRequests(link, 1, 8);
    MessageView view = DecodeChecked(datagram, MSG_READ_REPLY, false);
    Check(got == view.header.length);
    for (std::int32_t i = 0; i < length; ++i)
        Check(destination[i] == (got == 0 ? 0x5A : i < view.dataHeld ? view.data[i] : 0));
}

void Write(const Link& link, std::int32_t length, const Bytes& datagram) {
    Deliver(link, datagram);
    Bytes source(static_cast<std::size_t>(length), 0x11);
    std::int32_t got = Mem_Write(1, source.data(), 77, length);
    CheckRequests(link, 3, 8 + length);
    Check(got == DecodeChecked(datagram, MSG_WRITE_REPLY, false).status);
}

void Receive(const Link& link, const Bytes& datagram) {
    Deliver(link, datagram);
    static const Bytes untouched(MAX_DATA_PAYLOAD, 0x5A);
    Bytes destination = untouched;
    std::uint8_t area = 0xEE;
    std::uint32_t address = 0xEEEEEEEE;
    std::int32_t got = Mem_Receive(&area, &address, destination.data());
    CheckRequests(link, 0, 0);

    // From 4 bytes on, a MSG_WRITE with its whole head or a MSG_DATA hands
    // over the part of its length field that it really holds.
    MessageView view = DecodeChecked(datagram, 0, true);
    bool pushed =
        view.size >= 4 && ((view.type == MSG_WRITE && view.hasHeader) || view.type == MSG_DATA);
    std::int32_t count = pushed ? view.dataPresent : 0;
    std::uint8_t expectedArea = !pushed ? 0xEE : view.header.area;
    std::uint32_t expectedAddress = !pushed ? 0xEEEEEEEE : view.header.address;
    Check(got == count && area == expectedArea && address == expectedAddress);
    if (count > 0) Check(std::memcmp(destination.data(), view.data, count) == 0);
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
