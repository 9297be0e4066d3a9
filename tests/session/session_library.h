// libtavrix-session.so opened at run time, as a plug-in host opens it, and
// the calls the tests make through it.
#pragma once

#include <gtest/gtest.h>

#include "loaded_library.h"
#include "tavrix_session.h"

namespace tavrix::test {

struct SessionLibrary {
    void* handle = nullptr;
    decltype(&Tavrix_Open) open = nullptr;
    decltype(&Tavrix_Close) close = nullptr;
    decltype(&Tavrix_LocalPort) localPort = nullptr;
    decltype(&Tavrix_Receive) receive = nullptr;
    decltype(&Tavrix_Register) registration = nullptr;
};

// Loads the library at `path`; a null handle when it could not.
inline SessionLibrary SessionLibrary_Load(const char* path) {
    SessionLibrary lib;
    lib.handle = OpenLibrary(path);
    if (lib.handle == nullptr) return lib;
    FindExport(lib.handle, "Tavrix_Open", lib.open);
    FindExport(lib.handle, "Tavrix_Close", lib.close);
    FindExport(lib.handle, "Tavrix_LocalPort", lib.localPort);
    FindExport(lib.handle, "Tavrix_Receive", lib.receive);
    FindExport(lib.handle, "Tavrix_Register", lib.registration);
    EXPECT_TRUE(lib.open && lib.close && lib.localPort && lib.receive && lib.registration);
    return lib;
}

} // namespace tavrix::test
