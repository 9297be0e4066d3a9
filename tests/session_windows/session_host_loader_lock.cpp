// Hosts that use tavrix-session.dll where the loader lock is held: a plug-in
// that opens a session (with a callback, and a registration) in its DllMain
// and closes it in its detach, once, in rounds, and beside a session the
// host opened first; and a plug-in that closes in its detach on FreeLibrary
// and at the end of the process.
//
//   session_host_loader_lock <scenario>
// runs the scenario in a child process of its own and checks, besides the
// child's exit status 0, how long the child took to end once it returned
// from main, and whether its close at exit ran to its end.
#include "loader_lock_host.h"

#include <stdint.h>

#include <tavrix_session.h>

namespace {

// How long an unload or a process end may take: the library's threads get a
// grace of 250 ms each under the loader lock, with room for a loaded machine
// and wine.
constexpr DWORD PROMPT_MS = 3000;
constexpr const char* PLUGIN = "tavrix_session_plugin.dll";
constexpr const char* LIBRARY = "tavrix-session.dll";

typedef int32_t(__stdcall* OpenCall)(const char*, int32_t, int32_t, const TavrixOptions*);
typedef int32_t(__stdcall* CloseCall)(int32_t);
typedef int32_t(__stdcall* RegisterCall)(int32_t, int32_t, int32_t);
typedef int32_t(__stdcall* ReadCall)(int32_t, int32_t, uint32_t, int32_t, void*, int32_t);
typedef int(__cdecl* PluginCall)(void);
typedef int(__cdecl* PluginOpenCall)(int);

struct Session {
    OpenCall open = nullptr;
    CloseCall close = nullptr;
    RegisterCall reg = nullptr;
    ReadCall read = nullptr;
};

// The calls of the tavrix-session.dll loaded now.
Session SessionLoaded() {
    Session s;
    HMODULE module = GetModuleHandleA(LIBRARY);
    CHECK(module != NULL);
    if (module == NULL) return s;
    s.open = (OpenCall)(void*)GetProcAddress(module, "Tavrix_Open");
    s.close = (CloseCall)(void*)GetProcAddress(module, "Tavrix_Close");
    s.reg = (RegisterCall)(void*)GetProcAddress(module, "Tavrix_Register");
    s.read = (ReadCall)(void*)GetProcAddress(module, "Tavrix_Read");
    return s;
}

int PluginNumber(HMODULE plugin, const char* name) {
    PluginCall call = (PluginCall)(void*)GetProcAddress(plugin, name);
    CHECK(call != NULL);
    return call != NULL ? call() : 0;
}

HMODULE LoadPromptly(const char* what) {
    LARGE_INTEGER start = Now();
    HMODULE plugin = LoadLibraryA(PLUGIN);
    double ms = MillisecondsSince(start);
    printf("%s: LoadLibrary took %.1f ms\n", what, ms);
    CHECK(plugin != NULL);
    CHECK(ms < PROMPT_MS);
    return plugin;
}

// Once nothing uses it, tavrix-session.dll is unloaded: its threads have
// released their pins.
void ExpectLibraryUnloaded() {
    ExpectUnloaded(LIBRARY, PROMPT_MS);
}

void SetPlugin(const char* mode, const HostPeer& peer, int limitMs) {
    char text[16];
    SetEnvironmentVariableA("TAVRIX_PLUGIN_MODE", mode);
    snprintf(text, sizeof text, "%u", peer.port);
    SetEnvironmentVariableA("TAVRIX_PLUGIN_PEER_PORT", text);
    snprintf(text, sizeof text, "%d", limitMs);
    SetEnvironmentVariableA("TAVRIX_PLUGIN_LIMIT_MS", text);
}

// A plug-in that opens in detach mode (or `mode`), and registers.
HMODULE LoadAndOpen(const HostPeer& peer, const char* mode = "detach") {
    SetPlugin(mode, peer, 0);
    HMODULE plugin = LoadLibraryA(PLUGIN);
    CHECK(plugin != NULL);
    if (plugin == NULL) return NULL;
    PluginOpenCall open = (PluginOpenCall)(void*)GetProcAddress(plugin, "Plugin_Open");
    CHECK(open != NULL);
    if (open == NULL) return plugin;
    int session = open(peer.port);
    CHECK(session > 0);
    CHECK_EQ(SessionLoaded().reg(session, 1, 2000), 1);
    return plugin;
}

const LoaderLockScenario SCENARIOS[] = {
    {"open-in-attach",
     [](HostPeer& peer) {
         // No thread begins under the loader lock: the registration in
         // DllMain ends by its limit, and the session answers once the load
         // has ended.
         SetPlugin("attach", peer, 300);
         HMODULE plugin = LoadPromptly("opened in attach");
         if (plugin == NULL) return;
         CHECK_EQ(PluginNumber(plugin, "Plugin_AttachResult"), TAVRIX_TIMEOUT);
         static uint8_t buffer[16];
         CHECK_EQ(SessionLoaded().read(PluginNumber(plugin, "Plugin_Session"), 2, 0x40, 16, buffer,
                                       2000),
                  16);
         CHECK_EQ(buffer[15], 15);
         FreePromptly(plugin, "opened in attach, closed in detach", PROMPT_MS);
         ExpectClosed();
         ExpectLibraryUnloaded();
     },
     false, false},
    {"open-in-attach-beside-open",
     [](HostPeer& peer) {
         // The I/O thread the host's session started needs no loader lock:
         // the registration in DllMain is answered.
         HMODULE library = LoadLibraryA(LIBRARY);
         CHECK(library != NULL);
         Session tavrix = SessionLoaded();
         if (tavrix.open == nullptr) return;
         int32_t own = tavrix.open("127.0.0.1", peer.port, 0, NULL);
         CHECK_EQ(tavrix.reg(own, 1, 2000), 1);
         SetPlugin("attach", peer, 5000);
         HMODULE plugin = LoadPromptly("opened in attach beside an open session");
         if (plugin == NULL) return;
         CHECK_EQ(PluginNumber(plugin, "Plugin_AttachResult"), 1);
         FreePromptly(plugin, "closed in detach beside an open session", PROMPT_MS);
         CHECK_EQ(tavrix.close(own), 0);
         CHECK(FreeLibrary(library));
         ExpectLibraryUnloaded();
     },
     false, false},
    {"open-in-attach-rounds",
     [](HostPeer& peer) {
         // Unloaded at once, the plug-in closes before the library's threads
         // have begun: they are called off and leave once the lock is free.
         SetPlugin("attach", peer, 1);
         for (int round = 0; round < 4; ++round) {
             HMODULE plugin = LoadPromptly("load and unload at once");
             if (plugin == NULL) return;
             FreePromptly(plugin, "load and unload at once", PROMPT_MS);
         }
         ExpectLibraryUnloaded();
     },
     false, false},
    {"open-by-name-in-attach",
     [](HostPeer& peer) {
         // The resolver may wait for threads that cannot begin under the
         // loader lock: a name is not resolved there. A literal is read
         // without a resolver, and opens.
         SetPlugin("attach-by-name", peer, 0);
         HMODULE plugin = LoadPromptly("opened by name in attach");
         if (plugin == NULL) return;
         CHECK_EQ(PluginNumber(plugin, "Plugin_AttachResult"), TAVRIX_SOCKET_FAILED);
         CHECK(PluginNumber(plugin, "Plugin_Session") != TAVRIX_BAD_ARGUMENT);
         FreePromptly(plugin, "opened by name in attach, closed in detach", PROMPT_MS);
         ExpectClosed();
         ExpectLibraryUnloaded();
     },
     false, false},
    {"close-in-detach-on-free",
     [](HostPeer& peer) {
         HMODULE plugin = LoadAndOpen(peer);
         if (plugin == NULL) return;
         FreePromptly(plugin, "close in DllMain", PROMPT_MS);
         ExpectClosed();
         ExpectLibraryUnloaded();
     },
     false, false},
    {"close-in-detach-at-exit", [](HostPeer& peer) { LoadAndOpen(peer); }, true, false},
    {"close-in-detach-at-exit-callback-held",
     [](HostPeer& peer) {
         // The registration's answer changes the link: the callback runs, and
         // holds its thread in the session until the process's end stops it.
         HMODULE plugin = LoadAndOpen(peer, "detach-held");
         if (plugin == NULL) return;
         for (int tries = 0; tries < 5000 && PluginNumber(plugin, "Plugin_CallbackEntered") == 0;
              ++tries)
             Sleep(1);
         CHECK_EQ(PluginNumber(plugin, "Plugin_CallbackEntered"), 1);
     },
     true, false},
};

} // namespace

int main(int argc, char** argv) {
    const LoaderLockHost host = {"session_host_loader_lock", "tavrix-session-", PROMPT_MS};
    return RunLoaderLockHost(host, SCENARIOS, argc, argv);
}
