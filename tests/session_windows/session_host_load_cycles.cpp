// A host that loads and frees tavrix-session.dll again and again, and checks
// that nothing stays behind in the process from one round to the next:
// neither handles nor memory. Each round of a scenario loads the DLL, uses
// it, frees it and waits until it is gone:
//   load-unload      no call;
//   open-close       one session opened and closed;
//   callback-close   the session's callback closes it (its own thread cannot
//                    wait for the library's threads), then the host frees;
//   callback-reopen  as callback-close, then the host opens and closes
//                    another session before it frees.
//
//   session_host_load_cycles <scenario>
//
// Handles: wine's GetProcessHandleCount does not count, but a new handle
// takes the lowest free slot of the table, so the highest of many handles
// made at once climbs by as many slots as the rounds left open below it;
// Windows's count is checked as well. Memory: the bytes of the process's
// heaps in use (HeapWalk), and the private committed bytes of its address
// space (VirtualQuery).
#include "unload_host.h"

#include <stdint.h>

#include <tavrix_session.h>

namespace {

typedef int32_t(__stdcall* OpenCall)(const char*, int32_t, int32_t, const TavrixOptions*);
typedef int32_t(__stdcall* CloseCall)(int32_t);
typedef int32_t(__stdcall* SendCall)(int32_t, const void*, int32_t);
typedef int32_t(__stdcall* SetCallbackCall)(int32_t, TavrixCallback, void*);

constexpr const char* LIBRARY = "tavrix-session.dll";
// Rounds before the first measure (the system's and the host's one-time
// allocations: the loader's, the sockets library's providers) and measured.
constexpr int WARM_ROUNDS = 4;
constexpr int MEASURED_ROUNDS = 24;
// What the measured rounds may leave in all: a round that leaks leaves one
// handle or more, and at least the library's records.
constexpr uintptr_t HANDLE_SLACK = 1;
constexpr SIZE_T HEAP_SLACK_BYTES = 1024;
constexpr SIZE_T PRIVATE_SLACK_BYTES = 64 * 1024;
constexpr DWORD GONE_LIMIT_MS = 10000;

struct Library {
    HMODULE module = NULL;
    OpenCall open = nullptr;
    CloseCall close = nullptr;
    SendCall send = nullptr;
    SetCallbackCall setCallback = nullptr;
};

bool Resident() {
    return GetModuleHandleA(LIBRARY) != NULL;
}

Library Load() {
    Library lib;
    lib.module = LoadLibraryA(LIBRARY);
    CHECK(lib.module != NULL);
    if (lib.module == NULL) return lib;
    lib.open = (OpenCall)(void*)GetProcAddress(lib.module, "Tavrix_Open");
    lib.close = (CloseCall)(void*)GetProcAddress(lib.module, "Tavrix_Close");
    lib.send = (SendCall)(void*)GetProcAddress(lib.module, "Tavrix_Send");
    lib.setCallback = (SetCallbackCall)(void*)GetProcAddress(lib.module, "Tavrix_SetCallback");
    CHECK(lib.open != nullptr && lib.close != nullptr && lib.send != nullptr &&
          lib.setCallback != nullptr);
    return lib;
}

// Frees the DLL and waits until the last of its threads has let go of it.
void FreeAndWaitGone(Library& lib) {
    CHECK(FreeLibrary(lib.module));
    DWORD since = GetTickCount();
    while (Resident() && GetTickCount() - since < GONE_LIMIT_MS)
        Sleep(1);
    CHECK(!Resident());
}

// ---- What a round leaves

struct Footprint {
    uintptr_t handleReach;
    DWORD handleCount;
    SIZE_T heapBytes;
    SIZE_T privateBytes;
};

// The value of the last of PROBE_HANDLES new handles: it lies above every
// slot that is taken below it, wherever the leaked ones lie.
constexpr int PROBE_HANDLES = 512;

uintptr_t HandleReach() {
    static HANDLE probes[PROBE_HANDLES];
    uintptr_t highest = 0;
    for (int i = 0; i < PROBE_HANDLES; ++i) {
        probes[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        CHECK(probes[i] != NULL);
        if ((uintptr_t)probes[i] > highest) highest = (uintptr_t)probes[i];
    }
    for (HANDLE probe : probes)
        if (probe != NULL) CloseHandle(probe);
    return highest;
}

SIZE_T HeapBytesInUse() {
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    CHECK(count > 0 && count <= 64);
    SIZE_T bytes = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = nullptr;
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return bytes;
}

SIZE_T PrivateCommittedBytes() {
    SIZE_T bytes = 0;
    MEMORY_BASIC_INFORMATION region;
    const char* at = nullptr;
    // Bounded by the 32-bit address space: each step passes one region.
    while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) bytes += region.RegionSize;
        const char* next = (const char*)region.BaseAddress + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return bytes;
}

Footprint Measure() {
    Footprint now;
    now.handleReach = HandleReach();
    now.handleCount = 0;
    GetProcessHandleCount(GetCurrentProcess(), &now.handleCount);
    now.heapBytes = HeapBytesInUse();
    now.privateBytes = PrivateCommittedBytes();
    return now;
}

// ---- Rounds

void LoadUnload(const HostPeer&) {
    Library lib = Load();
    if (lib.module != NULL) FreeAndWaitGone(lib);
}

void OpenClose(const HostPeer& peer) {
    Library lib = Load();
    if (failures != 0) return;
    int32_t session = lib.open("127.0.0.1", peer.port, 0, nullptr);
    CHECK(session > 0);
    CHECK_EQ(lib.close(session), TAVRIX_OK);
    FreeAndWaitGone(lib);
}

struct ClosingCallback {
    CloseCall close;
    HANDLE closed; // set once the callback's close has returned
    volatile LONG result;
};

void TAVRIX_CALL CloseFromCallback(int32_t session, int32_t, void* context) {
    ClosingCallback& closing = *static_cast<ClosingCallback*>(context);
    InterlockedExchange(&closing.result, closing.close(session));
    SetEvent(closing.closed);
}

// Opens a session whose callback closes it on the first pushed message (the
// peer sends every data message back as one), and waits for that close.
void CloseInCallback(const Library& lib, const HostPeer& peer) {
    ClosingCallback closing{lib.close, CreateEventW(nullptr, TRUE, FALSE, nullptr), 1};
    CHECK(closing.closed != NULL);
    int32_t session = lib.open("127.0.0.1", peer.port, 0, nullptr);
    CHECK(session > 0);
    CHECK_EQ(lib.setCallback(session, CloseFromCallback, &closing), TAVRIX_OK);
    CHECK_EQ(lib.send(session, "x", 1), TAVRIX_OK);
    CHECK_EQ(WaitForSingleObject(closing.closed, GONE_LIMIT_MS), WAIT_OBJECT_0);
    CHECK_EQ(closing.result, TAVRIX_OK);
    CloseHandle(closing.closed);
}

void CallbackClose(const HostPeer& peer) {
    Library lib = Load();
    if (failures != 0) return;
    CloseInCallback(lib, peer);
    FreeAndWaitGone(lib);
}

void CallbackReopen(const HostPeer& peer) {
    Library lib = Load();
    if (failures != 0) return;
    CloseInCallback(lib, peer);
    int32_t session = lib.open("127.0.0.1", peer.port, 0, nullptr);
    CHECK(session > 0);
    CHECK_EQ(lib.close(session), TAVRIX_OK);
    FreeAndWaitGone(lib);
}

const UnloadScenario ROUNDS[] = {{"load-unload", LoadUnload},
                                 {"open-close", OpenClose},
                                 {"callback-close", CallbackClose},
                                 {"callback-reopen", CallbackReopen}};

const UnloadScenario* chosen = nullptr;

// Runs the chosen round before and between the measures, and compares them.
void Rounds(const HostPeer& peer) {
    for (int i = 0; i < WARM_ROUNDS && failures == 0; ++i)
        chosen->run(peer);
    Footprint before = Measure();
    for (int i = 0; i < MEASURED_ROUNDS && failures == 0; ++i)
        chosen->run(peer);
    if (failures != 0) return;
    Footprint after = Measure();
    long long slots = ((long long)after.handleReach - (long long)before.handleReach) / 4;
    long long counted = (long long)after.handleCount - (long long)before.handleCount;
    long long heap = (long long)after.heapBytes - (long long)before.heapBytes;
    long long committed = (long long)after.privateBytes - (long long)before.privateBytes;
    printf("%s, %d rounds: handle slots %+lld, handle count %+lld, heap %+lld bytes, private "
           "%+lld bytes\n",
           chosen->name, MEASURED_ROUNDS, slots, counted, heap, committed);
    CHECK(slots <= (long long)HANDLE_SLACK);
    CHECK(counted <= (long long)HANDLE_SLACK);
    CHECK(heap <= (long long)HEAP_SLACK_BYTES);
    CHECK(committed <= (long long)PRIVATE_SLACK_BYTES);
}

} // namespace

int main(int argc, char** argv) {
    for (const UnloadScenario& round : ROUNDS)
        if (argc == 2 && strcmp(argv[1], round.name) == 0) chosen = &round;
    const UnloadScenario scenario[] = {{chosen != nullptr ? chosen->name : "", Rounds}};
    return UnloadScenarios_Main(
        argc, argv, scenario,
        "session_host_load_cycles <load-unload|open-close|callback-close|callback-reopen>",
        Resident);
}
