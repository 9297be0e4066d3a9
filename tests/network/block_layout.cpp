/*
 * Turns a length list into block sizes, draws the kinds of a lane's requests and hands each
 * request its own slice of one allocation. Marked fills a slice before its call and Untouched
 * later looks for the same mark, so its answer means something only for a slice the caller has not
 * filled itself.
 */
#include "block_layout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "block_content.h"

namespace tavrix::netlab {

namespace {

constexpr std::uint8_t BUFFER_MARK = 0xA5;

} // namespace

std::vector<std::int32_t> BlockLengths_Parse(const std::string& text) {
    std::vector<std::int32_t> lengths;
    std::size_t at = 0;
    // The <= gives an empty text or a trailing comma one last empty item: "24," reaches at = 3,
    // strtol reads 0, and the range check refuses it.
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        long length = std::strtol(text.substr(at, comma - at).c_str(), nullptr, 10);
        if (length < BLOCK_STAMP_BYTES * 2 || length > static_cast<long>(BLOCK_STRIDE)) {
            std::fprintf(stderr, "netlab host: block lengths '%s' out of range\n", text.c_str());
            std::exit(2);
        }
        lengths.push_back(static_cast<std::int32_t>(length));
        at = comma + 1;
    }
    return lengths;
}

RequestKind RequestMix::Next() {
    // A state of 0 would stay 0 for good; the constructor's + 1 keeps seed 0 away from it.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    std::uint64_t draw = state_ % 10;
    if (draw < 4) return RequestKind::Write;
    if (draw < 8) return RequestKind::ReadWhole;
    return RequestKind::ReadPrefix;
}

std::int32_t RequestKind_Length(RequestKind kind, std::int32_t length) {
    // Parse's least length, 16, halves to 8, which still holds the stamp.
    return kind == RequestKind::ReadPrefix ? length / 2 : length;
}

RequestBuffers::RequestBuffers(std::int32_t requests, std::int32_t longest)
    : longest_(longest), bytes_(static_cast<std::size_t>(requests) * longest) {}

std::uint8_t* RequestBuffers::At(std::int32_t request) {
    return bytes_.data() + static_cast<std::size_t>(request) * longest_;
}

std::uint8_t* RequestBuffers::Marked(std::int32_t request) {
    std::uint8_t* buffer = At(request);
    std::memset(buffer, BUFFER_MARK, longest_);
    return buffer;
}

bool RequestBuffers::Untouched(std::int32_t request, std::int32_t length) const {
    const std::uint8_t* buffer = bytes_.data() + static_cast<std::size_t>(request) * longest_;
    for (std::int32_t i = 0; i < length; ++i)
        if (buffer[i] != BUFFER_MARK) return false;
    return true;
}

} // namespace tavrix::netlab
