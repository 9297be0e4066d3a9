// An exported call that may release the last reference on the module that
// holds it, as Mem_Close does when the host has unloaded the library without
// closing it (its receiver's pin held it loaded) or unloads it meanwhile.
//
// A release that unloads the module unmaps the code it would return into. So
// the export is an entry of a few instructions: it calls `body`, which does
// the call's whole work holding a module pin of its own (Module_Pin) and
// returns that pin, and then jumps into the loader's release of it (dlclose,
// FreeLibrary) in place of returning. The release returns straight to the
// export's caller: no instruction of this module runs after it, however the
// compiler optimises and whatever a sanitizer adds to `body`. The module is
// unloaded as that release returns, when it held the last reference.
//
// Used as
//   extern "C" ModulePin Close_HoldingPin();  // extern "C": the entry names it
//   extern "C" TAVRIX_UNPINNING_ENTRY void Mem_Close(void) {
//       TAVRIX_UNPINNING_BODY(Close_HoldingPin);
//   }
// for an export that takes no arguments and returns nothing.
//
// An export of one 32-bit argument whose success is the result 0, as
// Tavrix_Close, ends the same way: `body` takes the argument and returns a
// PinAndResult; it gives a pin only with the result 0, since the release's own
// result is what the caller then finds, and the release chosen returns 0 for
// a release that succeeds (dlclose; on Windows LdrUnloadDll, which FreeLibrary
// calls). For any other result `body` lets go of its pin itself, and the entry
// returns the result:
//   extern "C" PinAndResult Close_HoldingPin(std::int32_t handle);
//   extern "C" TAVRIX_UNPINNING_ENTRY std::int32_t Tavrix_Close(
//       [[maybe_unused]] std::int32_t handle) {
//       TAVRIX_UNPINNING_RESULT_BODY(Close_HoldingPin, handle);
//   }
#pragma once

#include <cstdint>

#include "module_pins.h"

// The entries are a few instructions each, written for the two targets the
// library is built for. Elsewhere an ordinary call and release would return
// into a module that the release may have unloaded.
#if defined(_WIN32) && defined(__i386__)
#define TAVRIX_UNPINNING_WINDOWS_I386 1
#elif defined(__x86_64__) && defined(__ELF__)
#define TAVRIX_UNPINNING_ELF_X86_64 1
#else
#error "unpinning_entry.h has no entry here: tavrix builds for x86-64 Linux and i686 Windows"
#endif

#ifdef TAVRIX_UNPINNING_WINDOWS_I386
// 32-bit Windows: a pin is a 32-bit module handle; the two come back as one
// 64-bit value, the pin in EAX, the result in EDX.
namespace tavrix::platform {
using PinAndResult = std::uint64_t;
inline PinAndResult PinAndResult_Make(ModulePin pin, std::int32_t result) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(result)) << 32 |
           static_cast<std::uint32_t>(pin);
}
} // namespace tavrix::platform
// LdrUnloadDll, set by Module_ReleaseReturningZeroReady.
extern "C" void* volatile tavrixReleaseReturningZero;
#else
// x86-64: a record of two machine words, returned in RAX and RDX.
namespace tavrix::platform {
struct PinAndResult {
    ModulePin pin;
    std::intptr_t result;
};
inline PinAndResult PinAndResult_Make(ModulePin pin, std::int32_t result) {
    return PinAndResult{pin, result};
}
} // namespace tavrix::platform
#endif

#define TAVRIX_UNPINNING_TEXT(text) #text
#define TAVRIX_UNPINNING_SYMBOL(prefix, name) TAVRIX_UNPINNING_TEXT(prefix) #name

// The stack's unwinding notes, where the compiler writes them for the entry.
#ifdef __GCC_HAVE_DWARF2_CFI_ASM
#define TAVRIX_UNPINNING_CFI(text) text "\n\t"
#else
#define TAVRIX_UNPINNING_CFI(text) ""
#endif

// clang-format off
#ifdef TAVRIX_UNPINNING_WINDOWS_I386
// 32-bit Windows, __stdcall without arguments: FreeLibrary (__stdcall, one
// argument) is entered as if the caller had called it with the pin. The
// return address moves one slot down, the pin takes its place, and
// FreeLibrary's `ret 4` leaves the stack pointer where the export's own
// `ret` would.
#define TAVRIX_UNPINNING_ENTRY __attribute__((naked))
#define TAVRIX_UNPINNING_BODY(body)                                          \
    __asm__("call " TAVRIX_UNPINNING_SYMBOL(__USER_LABEL_PREFIX__, body) "\n\t" \
            "testl %eax, %eax\n\t"                                           \
            "jz 1f\n\t"                                                      \
            "popl %ecx\n\t"                                                  \
            "pushl %eax\n\t"                                                 \
            "pushl %ecx\n\t"                                                 \
            "jmp *__imp__FreeLibrary@4\n"                                    \
            "1:\n\t"                                                         \
            "ret\n\t")
#else
// x86-64 System V: `body` is called with the stack aligned as at any call,
// and dlclose is entered with the export's own return address on top. (The
// compiler puts the landing mark of -fcf-protection before the entry's text.)
// `withoutPin` runs before the return when `body` gave no pin.
#define TAVRIX_UNPINNING_X86_64_TEXT(body, withoutPin)                       \
    "subq $8, %rsp\n\t"                                                      \
    TAVRIX_UNPINNING_CFI(".cfi_adjust_cfa_offset 8")                         \
    "call " TAVRIX_UNPINNING_SYMBOL(__USER_LABEL_PREFIX__, body) "@PLT\n\t"  \
    "addq $8, %rsp\n\t"                                                      \
    TAVRIX_UNPINNING_CFI(".cfi_adjust_cfa_offset -8")                        \
    "testq %rax, %rax\n\t"                                                   \
    "jz 1f\n\t"                                                              \
    "movq %rax, %rdi\n\t"                                                    \
    "jmp dlclose@PLT\n"                                                      \
    "1:\n\t"                                                                 \
    withoutPin                                                               \
    "ret\n\t"
#define TAVRIX_UNPINNING_ENTRY __attribute__((naked))
#define TAVRIX_UNPINNING_BODY(body) __asm__(TAVRIX_UNPINNING_X86_64_TEXT(body, ""))
#endif

#ifdef TAVRIX_UNPINNING_WINDOWS_I386
// __stdcall with one argument: `body` (cdecl) gets a copy of it; the pin then
// takes the argument's place and LdrUnloadDll (__stdcall, one argument) is
// entered as if the caller had called it, its `ret 4` the export's own.
#define TAVRIX_UNPINNING_RESULT_BODY(body, argument)                         \
    __asm__("pushl 4(%esp)\n\t"                                               \
            "call " TAVRIX_UNPINNING_SYMBOL(__USER_LABEL_PREFIX__, body) "\n\t" \
            "addl $4, %esp\n\t"                                               \
            "testl %eax, %eax\n\t"                                            \
            "jz 1f\n\t"                                                       \
            "movl %eax, 4(%esp)\n\t"                                          \
            "jmp *" TAVRIX_UNPINNING_SYMBOL(__USER_LABEL_PREFIX__, tavrixReleaseReturningZero) "\n" \
            "1:\n\t"                                                          \
            "movl %edx, %eax\n\t"                                             \
            "ret $4\n\t")
#else
// x86-64 System V: the argument stays in EDI for `body`, as above; without
// a pin the result comes from RDX.
#define TAVRIX_UNPINNING_RESULT_BODY(body, argument)                         \
    __asm__(TAVRIX_UNPINNING_X86_64_TEXT(body, "movl %edx, %eax\n\t"))
#endif
// clang-format on
