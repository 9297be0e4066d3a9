#include "endpoint.h"

#include "sockets.h"
#include "wire.h"

#include <cstring>

namespace tavrix {
namespace {

constexpr int FIELD_CHARS = 4;
constexpr int ADDRESS_FIELDS = 4;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal conversion of a field, as atoi reads it.
std::int32_t Field_ToNumber(const char* field) {
    const char* at = field;
    while (IsBlank(*at))
        ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') negative = *at++ == '-';
    std::int32_t value = 0;
    // The parser hands over at most four characters, so the value stays at 9999 or below and
    // cannot overflow.
    while (*at >= '0' && *at <= '9')
        value = value * 10 + (*at++ - '0');
    return negative ? -value : value;
}

// Goes through unsigned so that a negative field wraps in a defined way: 256 gives 0 and -1 gives
// 255.
std::uint8_t LowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
}

} // namespace

void Endpoint_TakeReference() {
    platform::Sockets_Start();
}

void Endpoint_ReleaseReference() {
    platform::Sockets_Cleanup();
}

std::int32_t Endpoint_OpenSocket(std::uint16_t localPort, std::int32_t receiveBytes,
                                 std::int32_t sendBytes, platform::AddressFamily family) {
    platform::SocketHandle socket = platform::Socket_CreateUdpOf(family);
    if (socket == platform::INVALID_SOCKET_HANDLE) return ENDPOINT_FAILED;
    platform::Socket_SetBufferSizes(socket, receiveBytes, sendBytes);
    // The zero bytes of either family are its every local address.
    platform::SocketAddress any{};
    any.family = family;
    any.port = localPort;
    if (platform::Socket_BindAddress(socket, any) != 0) {
        platform::Socket_Close(socket); // nothing else would ever close it
        return ENDPOINT_FAILED;
    }
    platform::Socket_SetNonBlocking(socket);
    return socket;
}

bool Endpoint_CloseSocket(std::int32_t endpoint) {
    if (endpoint == ENDPOINT_NONE) return false;
    if (endpoint != ENDPOINT_FAILED) platform::Socket_Close(endpoint);
    return true;
}

std::int32_t Endpoint_Open(std::uint16_t localPort, std::int32_t socketBufferBytes) {
    Endpoint_TakeReference();
    return Endpoint_OpenSocket(localPort, socketBufferBytes, socketBufferBytes);
}

void Endpoint_Close(std::int32_t endpoint) {
    if (Endpoint_CloseSocket(endpoint)) Endpoint_ReleaseReference();
}

void Endpoint_CloseAtUnload(std::int32_t endpoint) {
    if (Endpoint_IsOpen(endpoint)) platform::Socket_Close(endpoint);
}

std::int16_t Endpoint_Send(std::int32_t endpoint, const std::uint8_t* bytes, std::int32_t length,
                           const PeerAddress& peer) {
    if (!Endpoint_IsOpen(endpoint) || length < 0 || length > MAX_DATAGRAM) return -1;
    std::int32_t sent = platform::Socket_SendTo(endpoint, bytes, length, peer.address, peer.port);
    // The narrowing loses nothing, since a length of at most 8000 fits in 16 signed bits.
    return static_cast<std::int16_t>(sent < 0 ? -1 : sent);
}

std::int16_t Endpoint_Receive(std::int32_t endpoint, std::uint8_t* buffer, std::int32_t capacity,
                              const PeerAddress& peer, ReceiveOutcome* outcome) {
    ReceiveOutcome ignored;
    ReceiveOutcome& result = outcome != nullptr ? *outcome : ignored;
    result = ReceiveOutcome::NothingWaiting;
    if (!Endpoint_IsOpen(endpoint) || capacity <= 0 || capacity > MAX_DATAGRAM) return 0;
    std::uint8_t source[4] = {};
    std::int32_t received =
        platform::Socket_ReceiveFrom(endpoint, buffer, capacity, source, nullptr);
    if (received == platform::RECEIVE_NOTHING_WAITING) return 0;
    // From here on something has been taken from the socket, so the early returns below report a
    // refusal, and a caller draining the socket knows to try again.
    result = ReceiveOutcome::Refused;
    if (received <= 0) return 0;
    if (std::memcmp(source, peer.address, sizeof source) != 0) return 0;
    result = ReceiveOutcome::Delivered;
    return static_cast<std::int16_t>(received);
}

void PeerAddress_Parse(const char* text, PeerAddress& peer) {
    if (text == nullptr) text = "";
    // One byte more than is ever filled, so the text always ends in a zero for Field_ToNumber.
    char field[FIELD_CHARS + 1] = {};
    int fieldIndex = 0;
    int length = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at == '.') {
            peer.address[fieldIndex] = LowByte(Field_ToNumber(field));
            // Whatever follows the fourth field is ignored, so the count of
            // separators never grows past it, however long the text.
            if (++fieldIndex == ADDRESS_FIELDS) return;
            // Without the clearing, digits of a longer field would remain: after "192", a field
            // "0" would read as "092" and give 92.
            std::memset(field, 0, sizeof field);
            length = 0;
        } else if (length < FIELD_CHARS) {
            field[length++] = *at;
        }
    }
    // The last field has no separator behind it, so it is stored here. The index is at most 3,
    // because the fourth separator returns above. "10.1" sets bytes 0 and 1 and leaves the rest;
    // an empty field stores 0.
    peer.address[fieldIndex] = LowByte(Field_ToNumber(field));
}

} // namespace tavrix
