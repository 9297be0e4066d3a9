/*
 * Turns a binary address and port into text in the caller's fixed array. Address_Format picks the
 * form by family and passes one TextOut through every step, so the pieces land in call order at
 * its shared write position. The ending 0 is written only when that TextOut is destroyed, as
 * Address_Format returns.
 */
#include "address_format.h"

namespace tavrix {
namespace {

// Appends to a text that always has room: ADDRESS_FORMAT_BYTES holds the
// longest address with room to spare, and the end is kept all the same.
class TextOut {
  public:
    explicit TextOut(char (&text)[ADDRESS_FORMAT_BYTES]) : text_(text) {}
    ~TextOut() { text_[at_] = '\0'; }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    void Char(char c) {
        // Stops at 63 characters, dropping the rest, so the destructor's 0 always has a byte left.
        if (at_ < ADDRESS_FORMAT_BYTES - 1) text_[at_++] = c;
    }
    void Decimal(std::uint32_t value) {
        // Ten digits hold the largest value, 4294967295. They come out lowest first, hence the
        // backward loop below.
        char digits[10];
        std::int32_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0)
            Char(digits[--count]);
    }
    // Without leading zeros, as a group of an IPv6 address is written.
    void Hex(std::uint32_t value) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        bool started = false;
        for (std::int32_t shift = 12; shift >= 0; shift -= 4) {
            std::uint32_t digit = (value >> shift) & 0xfu;
            // The last digit is written even when zero: 0x0db8 gives "db8", 0 gives "0".
            started = started || digit != 0 || shift == 0;
            if (started) Char(DIGITS[digit]);
        }
    }
    void DottedQuad(const std::uint8_t bytes[4]) {
        for (std::int32_t i = 0; i < 4; ++i) {
            if (i > 0) Char('.');
            Decimal(bytes[i]);
        }
    }

  private:
    char (&text_)[ADDRESS_FORMAT_BYTES];
    std::int32_t at_ = 0;
};

bool V4Mapped(const std::uint8_t bytes[16]) {
    for (std::int32_t i = 0; i < 10; ++i)
        if (bytes[i] != 0) return false;
    return bytes[10] == 0xff && bytes[11] == 0xff;
}

void IPv6(TextOut& out, const std::uint8_t bytes[16]) {
    if (V4Mapped(bytes)) {
        for (const char* c = "::ffff:"; *c != '\0'; ++c)
            out.Char(*c);
        out.DottedQuad(bytes + 12);
        return;
    }
    std::uint32_t groups[8];
    for (std::int32_t i = 0; i < 8; ++i)
        groups[i] = static_cast<std::uint32_t>(bytes[2 * i]) << 8 | bytes[2 * i + 1];
    // The longest run of zero groups, two at least: the first of equal runs.
    std::int32_t gapAt = -1;
    // Starting at 1 keeps a lone zero group from being shortened.
    std::int32_t gapLength = 1;
    for (std::int32_t i = 0; i < 8;) {
        std::int32_t run = 0;
        while (i + run < 8 && groups[i + run] == 0)
            ++run;
        if (run > gapLength) {
            gapAt = i;
            gapLength = run;
        }
        i += run > 0 ? run : 1;
    }
    for (std::int32_t i = 0; i < 8; ++i) {
        // For 2001:db8::17 the gap is at 2, length 5: "::" is written, i moves on to 7, and group
        // 7 gets no colon of its own. With no gap, gapAt stays -1 and never matches.
        if (i == gapAt) {
            out.Char(':');
            out.Char(':');
            i += gapLength - 1;
            continue;
        }
        if (i > 0 && i != gapAt + gapLength) out.Char(':');
        out.Hex(groups[i]);
    }
}

} // namespace

void Address_Format(const platform::SocketAddress& address, char (&text)[ADDRESS_FORMAT_BYTES]) {
    TextOut out(text);
    if (address.family == platform::AddressFamily::IPv6) {
        out.Char('[');
        IPv6(out, address.bytes);
        if (address.scope != 0) {
            out.Char('%');
            out.Decimal(address.scope);
        }
        out.Char(']');
    } else {
        out.DottedQuad(address.bytes);
    }
    out.Char(':');
    out.Decimal(address.port);
}

} // namespace tavrix
