// The server's memory: areas 0 to 255, each a zero-filled byte array of one
// configurable size. An area takes memory only once something is written to
// it; until then it reads as zeros.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrix::server {

inline constexpr std::int32_t AREA_COUNT = 256;
inline constexpr std::uint32_t DEFAULT_AREA_BYTES = 64 * 1024;
inline constexpr std::uint32_t MAX_AREA_BYTES = 16 * 1024 * 1024;

class MemoryAreas {
  public:
    explicit MemoryAreas(std::uint32_t areaBytes = DEFAULT_AREA_BYTES);

    std::uint32_t AreaBytes() const { return areaBytes_; }

    // True when the whole block lies inside an area. A block of length 0 is
    // inside when its address is at most the area size.
    bool Contains(std::uint32_t address, std::uint32_t length) const;

    // Both only for blocks that Contains accepts.
    void Copy(std::uint8_t area, std::uint32_t address, std::span<std::uint8_t> out) const;
    void Store(std::uint8_t area, std::uint32_t address, std::span<const std::uint8_t> bytes);

  private:
    std::uint32_t areaBytes_;
    std::array<std::vector<std::uint8_t>, AREA_COUNT> areas_; // empty = never written
};

} // namespace tavrix::server
