// Whether the calling thread holds the loader lock.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "win32.h"

namespace tavrix::platform {
namespace {

// Where the thread environment block keeps its pointer to the process
// environment block, and that its pointer to the loader lock: the same since
// Windows NT 4.
#ifdef _WIN64
constexpr std::size_t LOADER_LOCK_IN_PEB = 0x110;
#else
constexpr std::size_t LOADER_LOCK_IN_PEB = 0xA0;
#endif

const BYTE* ProcessEnvironmentBlock() {
    const BYTE* peb;
#ifdef _WIN64
    __asm__("movq %%gs:0x60, %0" : "=r"(peb));
#else
    __asm__("movl %%fs:0x30, %0" : "=r"(peb));
#endif
    return peb;
}

} // namespace

// The loader lock is a critical section; its owner field holds the id of the
// thread that holds it.
bool LoaderLock_IsHeldHere() {
    const RTL_CRITICAL_SECTION* lock;
    std::memcpy(&lock, ProcessEnvironmentBlock() + LOADER_LOCK_IN_PEB, sizeof lock);
    return lock != nullptr &&
           reinterpret_cast<std::uintptr_t>(lock->OwningThread) == GetCurrentThreadId();
}

} // namespace tavrix::platform
