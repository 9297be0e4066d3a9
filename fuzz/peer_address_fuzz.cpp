// PeerAddress_Parse on any text: it writes nothing but the four address
// bytes, never reads past the terminating zero, leaves the port alone, and
// agrees with a plain reading of the rules (fields split at ".", each read
// as atoi reads it, low 8 bits kept; characters past the fourth of a field
// and fields past the fourth ignored; bytes of missing fields kept).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "endpoint.h"

using namespace tavrix;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

int AtoiOfField(const char* field) {
    const char* at = field;
    while (*at == ' ' || (*at >= '\t' && *at <= '\r'))
        ++at;
    int sign = 1;
    if (*at == '+' || *at == '-') sign = *at++ == '-' ? -1 : 1;
    int value = 0;
    while (*at >= '0' && *at <= '9')
        value = value * 10 + (*at++ - '0');
    return sign * value;
}

void Reference(const char* text, std::uint8_t address[4]) {
    char field[5] = {};
    int index = 0;
    int length = 0;
    for (const char* at = text;; ++at) {
        if (*at == '.' || *at == '\0') {
            if (index < 4) address[index] = static_cast<std::uint8_t>(AtoiOfField(field) & 0xFF);
            if (*at == '\0') break;
            ++index;
            std::memset(field, 0, sizeof field);
            length = 0;
        } else if (length < 4) {
            field[length++] = *at;
        }
    }
}

struct Guarded {
    std::uint8_t before[16];
    PeerAddress peer;
    std::uint8_t after[16];
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The text ends at the first zero byte or at the end of the input; the
    // copy is exactly that long, so reading past its zero is caught.
    std::size_t length = 0;
    while (length < size && data[length] != 0)
        ++length;
    std::vector<char> text(data, data + length);
    text.push_back('\0');

    std::uint8_t fill = size > 0 ? data[size - 1] : 0x77;
    Guarded guarded;
    std::memset(&guarded, fill, sizeof guarded);
    std::uint16_t port = guarded.peer.port;
    std::uint8_t expected[4];
    std::memcpy(expected, guarded.peer.address, 4);

    PeerAddress_Parse(text.data(), guarded.peer);
    Reference(text.data(), expected);

    Check(std::memcmp(guarded.peer.address, expected, 4) == 0);
    Check(guarded.peer.port == port);
    for (std::uint8_t b : guarded.before)
        Check(b == fill);
    for (std::uint8_t b : guarded.after)
        Check(b == fill);
    return 0;
}
