// A host that defined TAVRIX_CALL its own way before the header still gets
// declarations in the library's calling convention: stdcall on 32-bit
// Windows, the platform's default elsewhere. Another convention in the
// declarations would corrupt the stack at every call.
#include <cstdint>
#include <type_traits>

#if defined(__i386__)
#define TAVRIX_CALL __attribute__((cdecl))
#define TAVRIX_TEST_CONVENTION __attribute__((stdcall))
#elif defined(__x86_64__)
#define TAVRIX_CALL __attribute__((ms_abi))
#define TAVRIX_TEST_CONVENTION
#endif

#include "tavrix_direct.h"

#include <gtest/gtest.h>

#ifdef TAVRIX_TEST_CONVENTION
TEST(PublicHeader, DeclaresTheLibrarysCallingConventionWhateverTheHostDefined) {
    EXPECT_TRUE((std::is_same_v<decltype(&Mem_Connect),
                                int32_t(TAVRIX_TEST_CONVENTION*)(const char*, int32_t, int32_t)>));
    EXPECT_TRUE((std::is_same_v<decltype(&Mem_Reg), int32_t(TAVRIX_TEST_CONVENTION*)(int32_t)>));
    EXPECT_TRUE((std::is_same_v<decltype(&Mem_Receive),
                                int32_t(TAVRIX_TEST_CONVENTION*)(uint8_t*, uint32_t*, uint8_t*)>));
}
#endif
