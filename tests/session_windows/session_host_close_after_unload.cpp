// A host that frees tavrix-session.dll while sessions are open (their library
// threads hold it loaded) and closes them afterwards through the pointer it
// kept, or while another thread frees it. Every close returns its result into
// the host, and the DLL is gone once the last close has returned.
//
//   session_host_close_after_unload <after-free|beside-free>
#include "unload_host.h"

#include <stdint.h>

#include <thread>

namespace {

typedef int32_t(__stdcall* OpenCall)(const char*, int32_t, int32_t, const void*);
typedef int32_t(__stdcall* CloseCall)(int32_t);

constexpr int32_t TAVRIX_OK = 0;
constexpr int32_t TAVRIX_CLOSED = -4;

struct Library {
    HMODULE module = NULL;
    OpenCall open = nullptr;
    CloseCall close = nullptr;
};

bool Resident() {
    return GetModuleHandleA("tavrix-session.dll") != NULL;
}

Library Load() {
    Library lib;
    lib.module = LoadLibraryA("tavrix-session.dll");
    CHECK(lib.module != NULL);
    if (lib.module == NULL) return lib;
    lib.open = (OpenCall)(void*)GetProcAddress(lib.module, "Tavrix_Open");
    lib.close = (CloseCall)(void*)GetProcAddress(lib.module, "Tavrix_Close");
    CHECK(lib.open != nullptr && lib.close != nullptr);
    return lib;
}

// Two sessions open, the DLL freed by the host: the last close unloads it,
// and its result, TAVRIX_OK, comes back all the same; a close of a session
// already closed gives TAVRIX_CLOSED.
void AfterFree(const HostPeer& peer) {
    Library lib = Load();
    if (failures != 0) return;
    int32_t first = lib.open("127.0.0.1", peer.port, 0, nullptr);
    int32_t second = lib.open("127.0.0.1", peer.port, 0, nullptr);
    CHECK(first > 0 && second > 0);
    CHECK(FreeLibrary(lib.module));
    CHECK(Resident()); // the library's threads hold it
    CHECK_EQ(lib.close(first), TAVRIX_OK);
    CHECK_EQ(lib.close(first), TAVRIX_CLOSED);
    CHECK(Resident());
    CHECK_EQ(lib.close(second), TAVRIX_OK);
    CHECK(!Resident());
}

// The host frees the DLL on one thread while it closes the last session on
// another, over many rounds.
void BesideFree(const HostPeer& peer) {
    constexpr int ROUNDS = 60;
    for (int round = 0; round < ROUNDS && failures == 0; ++round) {
        Library lib = Load();
        if (failures != 0) return;
        int32_t session = lib.open("127.0.0.1", peer.port, 0, nullptr);
        CHECK(session > 0);
        std::thread freeing([&] { CHECK(FreeLibrary(lib.module)); });
        CHECK_EQ(lib.close(session), TAVRIX_OK);
        freeing.join();
        CHECK(!Resident());
    }
}

const UnloadScenario SCENARIOS[] = {{"after-free", AfterFree}, {"beside-free", BesideFree}};

} // namespace

int main(int argc, char** argv) {
    return UnloadScenarios_Main(argc, argv, SCENARIOS,
                                "session_host_close_after_unload <after-free|beside-free>",
                                Resident);
}
