// A plug-in DLL that uses tavrix.dll (through its import library) from the
// places where the loader lock is held. Built three times:
//   PLUGIN_CLOSE_IN_DETACH  Plugin_Connect connects; DllMain's detach closes.
//   PLUGIN_DESTRUCTOR       Plugin_Connect connects; a global object's
//                           destructor closes (it runs in the detach).
//   PLUGIN_CONNECT_IN_ATTACH DllMain's attach connects to the port named by
//                           TAVRIX_PLUGIN_PEER_PORT; its detach closes.
// After each close, the event named by TAVRIX_CLOSED_EVENT (if any) is set,
// so that the host can tell the close ran to its end.
#include <windows.h>

#include <cstdlib>

#include <tavrix.h>

namespace {

void CloseAndTell() {
    Mem_Close();
    char name[128];
    if (GetEnvironmentVariableA("TAVRIX_CLOSED_EVENT", name, sizeof name) == 0) return;
    if (HANDLE closed = OpenEventA(EVENT_MODIFY_STATE, FALSE, name)) {
        SetEvent(closed);
        CloseHandle(closed);
    }
}

#ifdef PLUGIN_DESTRUCTOR
struct ClosesWhenDestroyed {
    ~ClosesWhenDestroyed() { CloseAndTell(); }
} closesWhenDestroyed;
#endif

} // namespace

extern "C" __declspec(dllexport) int Plugin_Connect(int peerPort) {
    return Mem_Connect("127.0.0.1", peerPort, 0);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
#ifdef PLUGIN_CONNECT_IN_ATTACH
    if (reason == DLL_PROCESS_ATTACH) {
        char port[16];
        if (GetEnvironmentVariableA("TAVRIX_PLUGIN_PEER_PORT", port, sizeof port) == 0)
            return FALSE;
        if (Mem_Connect("127.0.0.1", std::atoi(port), 0) != 1) return FALSE;
    }
#endif
#if defined(PLUGIN_CLOSE_IN_DETACH) || defined(PLUGIN_CONNECT_IN_ATTACH)
    if (reason == DLL_PROCESS_DETACH) CloseAndTell();
#endif
    (void)reason;
    return TRUE;
}
