// Addresses as the log lines write them: dotted quads, and IPv6 in brackets
// in its shortest form with its zone, within the fixed room of a line.
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "address_format.h"

namespace tavrix::test {
namespace {

using platform::AddressFamily;
using platform::SocketAddress;

SocketAddress V6(std::initializer_list<std::pair<int, int>> set, std::uint16_t port,
                 std::uint32_t scope = 0) {
    SocketAddress address{};
    address.family = AddressFamily::IPv6;
    for (auto [at, value] : set)
        address.bytes[at] = static_cast<std::uint8_t>(value);
    address.port = port;
    address.scope = scope;
    return address;
}

std::string Formatted(const SocketAddress& address) {
    char text[ADDRESS_FORMAT_BYTES];
    std::memset(text, 'x', sizeof text);
    Address_Format(address, text);
    EXPECT_NE(std::memchr(text, '\0', sizeof text), nullptr) << "ended within its room";
    return text;
}

TEST(AddressFormat, EachFormIsWrittenAsTheLogShowsIt) {
    const std::uint8_t quad[4] = {192, 0, 2, 17};
    struct Case {
        const char* name;
        SocketAddress address;
        const char* text;
    };
    const Case cases[] = {
        {"a dotted quad", platform::SocketAddress_IPv4(quad, 5000), "192.0.2.17:5000"},
        {"IPv4's zero address, port 0", SocketAddress{}, "0.0.0.0:0"},
        {"the loopback", V6({{15, 1}}, 5000), "[::1]:5000"},
        {"every byte 0", V6({}, 1), "[::]:1"},
        {"a gap inside", V6({{0, 0x20}, {1, 0x01}, {2, 0x0d}, {3, 0xb8}, {15, 0x17}}, 80),
         "[2001:db8::17]:80"},
        {"a gap at the end", V6({{0, 0x20}, {1, 0x01}}, 80), "[2001::]:80"},
        {"no leading zeros, lower case", V6({{0, 0x0a}, {1, 0xbc}, {14, 0x00}, {15, 0x0f}}, 7),
         "[abc::f]:7"},
        {"one zero group is no gap",
         V6({{1, 1}, {3, 2}, {7, 4}, {9, 5}, {11, 6}, {13, 7}, {15, 8}}, 9), "[1:2:0:4:5:6:7:8]:9"},
        {"the longest run", V6({{1, 1}, {7, 2}, {15, 3}}, 9), "[1:0:0:2::3]:9"},
        {"the first of equal runs", V6({{1, 1}, {7, 2}, {9, 3}, {15, 4}}, 9), "[1::2:3:0:0:4]:9"},
        {"v4-mapped", V6({{10, 0xff}, {11, 0xff}, {12, 192}, {13, 0}, {14, 2}, {15, 17}}, 5000),
         "[::ffff:192.0.2.17]:5000"},
        {"a zone", V6({{0, 0xfe}, {1, 0x80}, {15, 1}}, 5000, 3), "[fe80::1%3]:5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Formatted(c.address), c.text);
    }
}

TEST(AddressFormat, TheLongestFitsItsRoom) {
    SocketAddress longest = V6({}, 65535, 4294967295u);
    std::memset(longest.bytes, 0xff, sizeof longest.bytes);
    std::string text = Formatted(longest);
    EXPECT_EQ(text, "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%4294967295]:65535");
    EXPECT_LT(text.size(), static_cast<std::size_t>(ADDRESS_FORMAT_BYTES));
}

} // namespace
} // namespace tavrix::test
