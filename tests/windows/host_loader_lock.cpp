// Hosts that use tavrix.dll where the loader lock is held: plug-in DLLs that
// close in their detach or in a global destructor, on FreeLibrary and at the
// end of the process; an executable's global destructor that closes; a
// plug-in that connects in its DllMain and is used after the load; and a
// host thread connecting beside plug-ins that connect while they load, also
// in a host that never starts the sockets library itself.
//
//   host_loader_lock <scenario>
// runs the scenario in a child process of its own and checks, besides the
// child's exit status 0, how long the child took to end once it returned
// from main, and whether its close at exit ran to its end.
#include "loader_lock_host.h"

#include <stdint.h>
#include <stdlib.h>

#include <atomic>

namespace {

// How long an unload or a process end may take: about 1 ms of work, with
// room for a loaded machine and wine.
constexpr DWORD PROMPT_MS = 2000;

typedef int32_t(__stdcall* ConnectCall)(const char*, int32_t, int32_t);
typedef void(__stdcall* CloseCall)(void);
typedef int32_t(__stdcall* RegCall)(int32_t);
typedef int32_t(__stdcall* ReadCall)(int32_t, int32_t, int32_t, uint8_t*);
typedef int(__cdecl* PluginConnectCall)(int);

struct Tavrix {
    ConnectCall connect = nullptr;
    CloseCall close = nullptr;
    RegCall reg = nullptr;
    ReadCall read = nullptr;
};

// The calls of the tavrix.dll that is loaded now.
Tavrix TavrixLoaded() {
    Tavrix t;
    HMODULE module = GetModuleHandleA("tavrix.dll");
    CHECK(module != NULL);
    if (module == NULL) return t;
    t.connect = (ConnectCall)(void*)GetProcAddress(module, "Mem_Connect");
    t.close = (CloseCall)(void*)GetProcAddress(module, "Mem_Close");
    t.reg = (RegCall)(void*)GetProcAddress(module, "Mem_Reg");
    t.read = (ReadCall)(void*)GetProcAddress(module, "Mem_Read");
    return t;
}

// Once nothing uses it any more, tavrix.dll is unloaded: every module pin
// its receiver threads took has been released.
void ExpectTavrixUnloaded() {
    ExpectUnloaded("tavrix.dll", PROMPT_MS);
}

// Loads a plug-in that connects through Plugin_Connect, and registers.
HMODULE LoadAndConnect(const char* plugin, const HostPeer& peer) {
    HMODULE module = LoadLibraryA(plugin);
    CHECK(module != NULL);
    if (module == NULL) return NULL;
    auto connect = (PluginConnectCall)(void*)GetProcAddress(module, "Plugin_Connect");
    CHECK(connect != NULL);
    if (connect == NULL) return module;
    CHECK_EQ(connect(peer.port), 1);
    CHECK_EQ(TavrixLoaded().reg(1), 1);
    return module;
}

void SetPeerPortForPlugins(const HostPeer& peer) {
    char port[16];
    snprintf(port, sizeof port, "%u", peer.port);
    SetEnvironmentVariableA("TAVRIX_PLUGIN_PEER_PORT", port);
}

// The executable's own global object that closes in its destructor: run by
// exit(), before the process ends and the loader lock is taken.
CloseCall closeAtExit = nullptr;
struct ClosesWhenDestroyed {
    ~ClosesWhenDestroyed() {
        if (closeAtExit == nullptr) return;
        closeAtExit();
        char name[128];
        if (GetEnvironmentVariableA("TAVRIX_CLOSED_EVENT", name, sizeof name) == 0) return;
        SetNamedEvent(name);
    }
} closesWhenDestroyed;

// A host thread's rounds of connect and close, beside as many loads of
// plug-ins.
constexpr int BESIDE_ROUNDS = 30;
Tavrix besideLoads;
unsigned short besidePort = 0;
std::atomic<int> besideConnects{0};
DWORD WINAPI ConnectAndCloseRounds(LPVOID) {
    for (int round = 0; round < BESIDE_ROUNDS; ++round) {
        if (besideLoads.connect("127.0.0.1", besidePort, 0) == 1) ++besideConnects;
        besideLoads.close();
    }
    return 0;
}

// A host thread's connects and closes beside loads of the plug-in that
// connects in its DllMain, all to `port`.
void ConnectBesideLoads(unsigned short port) {
    char text[16];
    snprintf(text, sizeof text, "%u", port);
    SetEnvironmentVariableA("TAVRIX_PLUGIN_PEER_PORT", text);
    HMODULE held = LoadLibraryA("tavrix.dll");
    CHECK(held != NULL);
    Tavrix tavrix = TavrixLoaded();
    if (tavrix.connect == nullptr) return;
    besideLoads = tavrix;
    besidePort = port;
    HANDLE host = CreateThread(NULL, 0, ConnectAndCloseRounds, NULL, 0, NULL);
    CHECK(host != NULL);
    for (int round = 0; round < BESIDE_ROUNDS; ++round) {
        HMODULE plugin = LoadLibraryA("tavrix_plugin_attach.dll");
        CHECK(plugin != NULL);
        if (plugin != NULL) CHECK(FreeLibrary(plugin));
    }
    CHECK_EQ(WaitForSingleObject(host, CHILD_BOUND_MS), WAIT_OBJECT_0);
    CloseHandle(host);
    CHECK_EQ(besideConnects.load(), BESIDE_ROUNDS);
    CHECK(FreeLibrary(held));
    ExpectTavrixUnloaded();
}

const LoaderLockScenario SCENARIOS[] = {
    {"close-in-detach-on-free",
     [](HostPeer& peer) {
         HMODULE plugin = LoadAndConnect("tavrix_plugin_detach.dll", peer);
         if (plugin == NULL) return;
         FreePromptly(plugin, "close in DllMain", PROMPT_MS);
         ExpectClosed();
         ExpectTavrixUnloaded();
     },
     false, false},
    {"close-in-detach-at-exit",
     [](HostPeer& peer) { LoadAndConnect("tavrix_plugin_detach.dll", peer); }, true, false},
    {"dll-destructor-on-free",
     [](HostPeer& peer) {
         HMODULE plugin = LoadAndConnect("tavrix_plugin_destructor.dll", peer);
         if (plugin == NULL) return;
         FreePromptly(plugin, "close in a DLL's destructor", PROMPT_MS);
         ExpectClosed();
         ExpectTavrixUnloaded();
     },
     false, false},
    {"dll-destructor-at-exit",
     [](HostPeer& peer) { LoadAndConnect("tavrix_plugin_destructor.dll", peer); }, true, false},
    {"exe-destructor-at-exit",
     [](HostPeer& peer) {
         CHECK(LoadLibraryA("tavrix.dll") != NULL);
         Tavrix tavrix = TavrixLoaded();
         if (tavrix.connect == nullptr) return;
         CHECK_EQ(tavrix.connect("127.0.0.1", peer.port, 0), 1);
         CHECK_EQ(tavrix.reg(1), 1);
         closeAtExit = tavrix.close;
     },
     true, false},
    {"connect-in-attach",
     [](HostPeer& peer) {
         SetPeerPortForPlugins(peer);
         HMODULE plugin = LoadLibraryA("tavrix_plugin_attach.dll");
         CHECK(plugin != NULL);
         if (plugin == NULL) return;
         // Connected under the loader lock; its receiver began once the load ended.
         Tavrix tavrix = TavrixLoaded();
         static uint8_t buffer[16];
         CHECK_EQ(tavrix.reg(1), 1);
         CHECK_EQ(tavrix.read(2, 0x40, 16, buffer), 16);
         CHECK_EQ(buffer[15], 15);
         FreePromptly(plugin, "connected in attach, closed in detach", PROMPT_MS);
         ExpectClosed();
         ExpectTavrixUnloaded();
     },
     false, false},
    {"connect-in-attach-rounds",
     [](HostPeer& peer) {
         // Unloaded at once, the plug-in often closes before its receiver
         // has begun: the thread is called off, or taken back by the next
         // load's connect.
         SetPeerPortForPlugins(peer);
         for (int round = 0; round < 20; ++round) {
             HMODULE plugin = LoadLibraryA("tavrix_plugin_attach.dll");
             CHECK(plugin != NULL);
             if (plugin == NULL) return;
             FreePromptly(plugin, "load and unload at once", PROMPT_MS);
         }
         ExpectTavrixUnloaded();
     },
     false, false},
    {"connect-beside-loads",
     [](HostPeer& peer) {
         // A host thread connects and closes while plug-ins connect inside
         // LoadLibrary: the library makes no loader call under its own locks.
         ConnectBesideLoads(peer.port);
     },
     false, false},
    {"connect-beside-loads-no-host-sockets",
     [](HostPeer&) {
         // As above in a host that holds no sockets of its own: each last
         // close cleans the sockets library up and the next connect starts
         // it again, both outside the library's locks. Nothing answers on
         // the discard port; the connects need no answer.
         ConnectBesideLoads(9);
     },
     false, true},
};

} // namespace

int main(int argc, char** argv) {
    const LoaderLockHost host = {"host_loader_lock", "tavrix-", PROMPT_MS};
    return RunLoaderLockHost(host, SCENARIOS, argc, argv);
}
