// One build of tavrix loaded with dlopen: its exports as function pointers.
// The two builds differ only in Mem_Receive and in Mem_Close, which the
// direct build lacks.
#pragma once

#include <cstdint>

namespace bench {

struct Library {
    const char* name;
    void* handle;
    std::int32_t (*connect)(const char*, std::int32_t, std::int32_t);
    std::int32_t (*transData)(const std::uint8_t*, std::int32_t);
    std::int32_t (*reg)(std::int32_t);
    std::int32_t (*read)(std::int32_t, std::int32_t, std::int32_t, std::uint8_t*);
    std::int32_t (*write)(std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t);
    std::int32_t (*receiveThreaded)(std::uint8_t*);                              // threaded only
    std::int32_t (*receiveDirect)(std::uint8_t*, std::uint32_t*, std::uint8_t*); // direct only
    void (*close)();                                                             // threaded only
};

// Loads the library at `path`; exits the process when it cannot.
Library Library_Load(const char* name, const char* path, bool threaded);

} // namespace bench
