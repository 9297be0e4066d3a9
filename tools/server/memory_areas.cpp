/*
 * Backs each area with a vector that stays empty until its first non-empty store; Copy and Store
 * do no bounds check, so callers ask Contains first.
 */
#include "memory_areas.h"

#include <algorithm>

namespace tavrix::server {

MemoryAreas::MemoryAreas(std::uint32_t areaBytes) : areaBytes_(areaBytes) {}

bool MemoryAreas::Contains(std::uint32_t address, std::uint32_t length) const {
    // 64-bit sum: an address near 2^32 must not wrap back into the area.
    return static_cast<std::uint64_t>(address) + length <= areaBytes_;
}

void MemoryAreas::Copy(std::uint8_t area, std::uint32_t address,
                       std::span<std::uint8_t> out) const {
    const std::vector<std::uint8_t>& bytes = areas_[area];
    // An unwritten area has no storage to index, so its zeros are made here.
    if (bytes.empty()) {
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    std::copy_n(bytes.begin() + address, out.size(), out.begin());
}

void MemoryAreas::Store(std::uint8_t area, std::uint32_t address,
                        std::span<const std::uint8_t> bytes) {
    // A zero-length write must not make the area take its full memory.
    if (bytes.empty()) return;
    std::vector<std::uint8_t>& target = areas_[area];
    if (target.empty()) target.assign(areaBytes_, 0);
    std::copy(bytes.begin(), bytes.end(), target.begin() + address);
}

} // namespace tavrix::server
