#include "server_address.h"

#include <cstring>

#include "address_lookup.h"
#include "tavrix_session.h"

namespace tavrix {
namespace {

// Four decimal fields 0 to 255 separated by dots, nothing else, into `bytes`.
bool DottedQuad_Read(const char* text, std::uint8_t bytes[4]) {
    const char* at = text;
    for (std::int32_t field = 0;; ++field) {
        std::int32_t value = 0;
        std::int32_t digits = 0;
        while (*at >= '0' && *at <= '9' && digits < 4) {
            value = value * 10 + (*at++ - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        bytes[field] = static_cast<std::uint8_t>(value);
        if (field == 3) return *at == '\0';
        if (*at++ != '.') return false;
    }
}

bool NumberStart(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-';
}

// Every part between dots that is not empty begins with a digit or a sign,
// and one at least is not empty. The system's readers of IPv4 text take more
// than dotted quads ("127.1", "0x7f.1", "2130706433"): such a text is kept
// from the resolver, which would read it so.
bool Numeric(const char* text) {
    bool any = false;
    for (const char* part = text; *part != '\0'; ++part) {
        if (part != text && part[-1] != '.') continue;
        if (*part == '.') continue;
        if (!NumberStart(*part)) return false;
        any = true;
    }
    return any;
}

// Up to its zone ("%..."), nothing but hexadecimal digits, colons and the
// dots of an IPv4 tail: the systems' readers differ beyond that (one takes
// "[::1]", another does not).
bool IPv6Characters(const char* text) {
    for (const char* at = text; *at != '\0' && *at != '%'; ++at) {
        char c = *at;
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') return false;
    }
    return true;
}

// ::ffff:a.b.c.d
bool V4Mapped(const platform::SocketAddress& address) {
    static constexpr std::uint8_t PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return address.family == platform::AddressFamily::IPv6 &&
           std::memcmp(address.bytes, PREFIX, sizeof PREFIX) == 0;
}

platform::SocketAddress Unmapped(const platform::SocketAddress& address) {
    if (!V4Mapped(address)) return address;
    return platform::SocketAddress_IPv4(address.bytes + 12, address.port);
}

} // namespace

AddressText AddressText_Kind(const char* text) {
    if (text == nullptr || *text == '\0') return AddressText::Bad;
    bool colon = false;
    for (std::int32_t i = 0; text[i] != '\0'; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (i >= MAX_ADDRESS_TEXT || byte <= ' ' || byte == 0x7f) return AddressText::Bad;
        colon = colon || byte == ':';
    }
    if (colon) return IPv6Characters(text) ? AddressText::IPv6Literal : AddressText::Bad;
    if (!Numeric(text)) return AddressText::HostName;
    std::uint8_t bytes[4];
    return DottedQuad_Read(text, bytes) ? AddressText::DottedQuad : AddressText::Bad;
}

std::int32_t ServerAddress_Read(const char* text, platform::SocketAddress& server) {
    platform::SocketAddress read{};
    switch (AddressText_Kind(text)) {
    case AddressText::DottedQuad:
        DottedQuad_Read(text, read.bytes);
        break;
    case AddressText::IPv6Literal:
        if (!platform::Address_ReadIPv6(text, read)) return TAVRIX_BAD_ARGUMENT;
        break;
    case AddressText::HostName:
        if (!platform::Address_Resolve(text, read)) return TAVRIX_SOCKET_FAILED;
        break;
    default:
        return TAVRIX_BAD_ARGUMENT;
    }
    server = Unmapped(read);
    server.port = 0;
    return TAVRIX_OK;
}

bool ServerAddress_Is(const platform::SocketAddress& server,
                      const platform::SocketAddress& source) {
    return source.family == server.family &&
           std::memcmp(source.bytes, server.bytes, sizeof server.bytes) == 0 &&
           source.port == server.port && (server.scope == 0 || source.scope == server.scope);
}

} // namespace tavrix
