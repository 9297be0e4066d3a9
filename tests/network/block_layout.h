// Where the network tests' blocks lie in the server's memory, how long each
// is, and which request a lane makes next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::netlab {

inline constexpr std::int32_t TEST_AREA = 7;
// Blocks start this far apart: the longest block fits (the server's areas
// are made large enough for the highest index a test uses).
inline constexpr std::uint32_t BLOCK_STRIDE = 4096;

inline std::uint32_t Block_Address(std::uint32_t index) {
    return index * BLOCK_STRIDE;
}

// "24,40,64" as {24, 40, 64}; block i is lengths[i % size] long. Ends the
// process with status 2 on a list that is empty or holds a length outside
// BLOCK_STAMP_BYTES * 2 to BLOCK_STRIDE.
std::vector<std::int32_t> BlockLengths_Parse(const std::string& text);

enum class RequestKind { Write, ReadWhole, ReadPrefix };

// The kinds a lane makes, drawn from a seeded generator: writes 40 %, reads
// of the whole block 40 %, reads of its first half 20 % (not confusable with
// a whole read of the same block).
class RequestMix {
  public:
    explicit RequestMix(std::uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ull + 1) {}
    RequestKind Next();

  private:
    std::uint64_t state_;
};

// The length a request of `kind` reads or writes in a block of `length` bytes.
std::int32_t RequestKind_Length(RequestKind kind, std::int32_t length);

// One buffer per request, each filled with a mark before its request starts,
// so that a read that ended unanswered can be checked, at the end of the run,
// to have had its buffer left alone since.
class RequestBuffers {
  public:
    RequestBuffers(std::int32_t requests, std::int32_t longest);
    std::uint8_t* Marked(std::int32_t request); // the buffer, filled with the mark
    std::uint8_t* At(std::int32_t request);     // the buffer as it is
    bool Untouched(std::int32_t request, std::int32_t length) const;

  private:
    std::int32_t longest_;
    std::vector<std::uint8_t> bytes_;
};

} // namespace tavrix::netlab
