// Counts every heap allocation of the process (malloc and its kin, and so
// operator new), by replacing them with counting wrappers around the C
// library's own.
#pragma once

#include <cstdint>

namespace bench {

std::int64_t Allocations();

} // namespace bench
