/*
 * Replaces the C library's allocation functions for the whole process: each call adds one to a
 * shared atomic and is passed on to glibc's internal entry points. Blocks still come from glibc's
 * own heap, so its free, which is not replaced, can release them.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {
// Constant-initialised, so allocations made before any dynamic initialiser runs are counted too.
std::atomic<std::int64_t> allocations{0};
}

namespace bench {
std::int64_t Allocations() {
    return allocations.load();
}
} // namespace bench

extern "C" {

void* malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

// The count happens inside memalign; adding one here would count the call twice.
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* block = memalign(alignment, size);
    // Failure is reported by the return value, with *out left as it was.
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

} // extern "C"
