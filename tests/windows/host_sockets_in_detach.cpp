// A plug-in that closes in its DLL_PROCESS_DETACH as the last user of the
// sockets library: the library must not call WSACleanup there, where the
// loader lock is held. This host starts no sockets of its own, replaces
// WSAStartup and WSACleanup in tavrix.dll's import table with ones that count
// the calls, and marks the stretches in which only a DllMain can run tavrix
// code (a FreeLibrary of the plug-in, the end of the process).
//
//   host_sockets_in_detach held      the host holds tavrix.dll: after the
//                                    unload its connect and close start and
//                                    clean up as many times as before
//   host_sockets_in_detach on-free   the plug-in's unload also unloads tavrix.dll
//   host_sockets_in_detach at-exit   the plug-in closes as the process ends
//
// Nothing answers on the discard port the plug-in connects to; a connect
// needs no answer. Exit status 0 when every check passed; 3 when WSACleanup
// ran in the detach at the end of the process.
#include "host_peer.h"
#include "import_patch.h"

#include <stdint.h>

typedef int32_t(__stdcall* ConnectCall)(const char*, int32_t, int32_t);
typedef void(__stdcall* CloseCall)(void);
typedef int(__cdecl* PluginConnectCall)(int);

namespace {

constexpr int DISCARD_PORT = 9;

volatile LONG startups = 0;
volatile LONG cleanups = 0;
volatile LONG receives = 0;
volatile LONG cleanupsInDetach = 0;
// Set while only a DllMain can run tavrix code.
volatile LONG inDetach = 0;
bool exitWhenCleanedUpInDetach = false;

int WINAPI CountingStartup(WORD version, LPWSADATA data) {
    InterlockedIncrement(&startups);
    return WSAStartup(version, data);
}

int WINAPI RecordingCleanup() {
    InterlockedIncrement(&cleanups);
    if (inDetach) {
        InterlockedIncrement(&cleanupsInDetach);
        if (exitWhenCleanedUpInDetach) {
            fputs("WSACleanup ran in DLL_PROCESS_DETACH at the end of the process\n", stderr);
            fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
    return WSACleanup();
}

// tavrix.dll's receives: its receiver thread's body has begun.
int WINAPI CountingReceive(SOCKET socket, char* buffer, int length, int flags, sockaddr* from,
                           int* fromLength) {
    InterlockedIncrement(&receives);
    return recvfrom(socket, buffer, length, flags, from, fromLength);
}

// Loads the plug-in that closes in its detach, with tavrix.dll's sockets
// calls replaced, and connects.
HMODULE LoadPluginAndConnect() {
    HMODULE plugin = LoadLibraryA("tavrix_plugin_detach.dll");
    CHECK(plugin != NULL);
    if (plugin == NULL) return NULL;
    HMODULE tavrix = GetModuleHandleA("tavrix.dll");
    CHECK(ReplaceImport(tavrix, "ws2_32.dll", "WSAStartup", (void*)CountingStartup));
    CHECK(ReplaceImport(tavrix, "ws2_32.dll", "WSACleanup", (void*)RecordingCleanup));
    CHECK(ReplaceImport(tavrix, "ws2_32.dll", "recvfrom", (void*)CountingReceive));
    auto connect = (PluginConnectCall)(void*)GetProcAddress(plugin, "Plugin_Connect");
    CHECK(connect != NULL);
    if (connect != NULL) CHECK_EQ(connect(DISCARD_PORT), 1);
    return plugin;
}

void FreeInDetach(HMODULE plugin) {
    InterlockedExchange(&inDetach, 1);
    CHECK(FreeLibrary(plugin));
    InterlockedExchange(&inDetach, 0);
}

// True when no reference on the sockets library is held in the process.
bool SocketsLibraryDown() {
    SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
    if (probe != INVALID_SOCKET) closesocket(probe);
    return probe == INVALID_SOCKET && WSAGetLastError() == WSANOTINITIALISED;
}

void HeldByTheHost() {
    HMODULE held = LoadLibraryA("tavrix.dll");
    CHECK(held != NULL);
    HMODULE plugin = LoadPluginAndConnect();
    if (held == NULL || plugin == NULL) return;
    FreeInDetach(plugin);
    CHECK_EQ(cleanupsInDetach, 0);

    // The reference the detach kept is the next connect's, and its close
    // releases it: every start has its cleanup, and nothing is left held.
    auto connect = (ConnectCall)(void*)GetProcAddress(held, "Mem_Connect");
    auto close = (CloseCall)(void*)GetProcAddress(held, "Mem_Close");
    for (int round = 0; round < 3; ++round) {
        CHECK_EQ(connect("127.0.0.1", DISCARD_PORT, 0), 1);
        close();
    }
    printf("held: %ld starts, %ld cleanups, %ld in a detach\n", startups, cleanups,
           cleanupsInDetach);
    CHECK_EQ(cleanups, startups);
    CHECK(SocketsLibraryDown());
    CHECK(FreeLibrary(held));
}

void UnloadedWithThePlugin() {
    HMODULE plugin = LoadPluginAndConnect();
    if (plugin == NULL) return;
    FreeInDetach(plugin);
    CHECK_EQ(cleanupsInDetach, 0);
    printf("on-free: %ld starts, %ld cleanups, %ld in a detach\n", startups, cleanups,
           cleanupsInDetach);
    for (int tries = 0; tries < 400 && GetModuleHandleA("tavrix.dll") != NULL; ++tries)
        Sleep(5);
    CHECK(GetModuleHandleA("tavrix.dll") == NULL);
}

// The end of the process comes once the receiver runs: wine (8.0) ends with
// SIGSEGV a process whose end finds a thread still in the system's start of
// it, before any of its own code, as a return from main just after the
// connect would now and then.
void ClosedAtExit() {
    if (LoadPluginAndConnect() == NULL) return;
    for (int tries = 0; tries < 10000 && receives == 0; ++tries)
        Sleep(1);
    CHECK(receives > 0);
    exitWhenCleanedUpInDetach = true;
}

} // namespace

int main(int argc, char** argv) {
    const char* scenario = argc == 2 ? argv[1] : "";
    if (strcmp(scenario, "held") == 0)
        HeldByTheHost();
    else if (strcmp(scenario, "on-free") == 0)
        UnloadedWithThePlugin();
    else if (strcmp(scenario, "at-exit") == 0)
        ClosedAtExit();
    else {
        fprintf(stderr, "usage: host_sockets_in_detach held|on-free|at-exit\n");
        return 2;
    }
    if (failures == 0) printf("%s: all checks passed\n", scenario);
    fflush(stdout);
    // From here on only the detaches of the end of the process run tavrix code.
    InterlockedExchange(&inDetach, 1);
    return failures == 0 ? 0 : 1;
}
