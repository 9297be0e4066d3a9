// The allocation operators of the session build on Windows, over the C
// runtime's malloc and free. The C++ runtime's own nothrow forms call the
// throwing form and catch its exception, which brings the runtime's
// per-thread exception state along: a thread-local kept by emulated TLS over
// a thread library of its own (winpthreads), which, linked into the DLL,
// leaves handles and memory behind at every unload. The library never throws
// and asks only for the nothrow forms; the deletes match them and the C++
// runtime's throwing forms (malloc) alike.
#include <cstdlib>
#include <new>

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return std::malloc(bytes != 0 ? bytes : 1);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return std::malloc(bytes != 0 ? bytes : 1);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
