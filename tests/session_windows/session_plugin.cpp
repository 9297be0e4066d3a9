// A plug-in DLL that uses tavrix-session.dll (through its import library)
// where the loader lock is held, as TAVRIX_PLUGIN_MODE says:
//   attach  DllMain's attach opens a session to the port named by
//           TAVRIX_PLUGIN_PEER_PORT, sets a callback and registers within
//           TAVRIX_PLUGIN_LIMIT_MS; its detach closes.
//   detach  Plugin_Open opens; DllMain's detach closes.
//   detach-held  as detach, and Plugin_Open sets a callback that never
//           returns once it has run (Plugin_CallbackEntered then gives 1):
//           a thread the process's end stops inside the session.
//   attach-by-name  DllMain's attach opens a session by a host name (its
//           result is Plugin_AttachResult's) and one by an IPv6 literal
//           (Plugin_Session's); its detach closes.
// Plugin_Session gives the session and Plugin_AttachResult the attach's
// registration result. After each close, the event named by
// TAVRIX_CLOSED_EVENT (if any) is set, so that the host can tell the close
// ran to its end.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include <tavrix_session.h>

namespace {

int session = 0;
int attachResult = 0;

int EnvironmentNumber(const char* name) {
    char text[32];
    if (GetEnvironmentVariableA(name, text, sizeof text) == 0) return 0;
    return std::atoi(text);
}

bool ModeIs(const char* mode) {
    char text[32];
    return GetEnvironmentVariableA("TAVRIX_PLUGIN_MODE", text, sizeof text) > 0 &&
           std::strcmp(text, mode) == 0;
}

void TAVRIX_CALL Ignore(int32_t, int32_t, void*) {}

volatile LONG callbackEntered = 0;

void TAVRIX_CALL HoldForever(int32_t, int32_t, void*) {
    InterlockedExchange(&callbackEntered, 1);
    Sleep(INFINITE);
}

void CloseAndTell() {
    if (session > 0) Tavrix_Close(session);
    session = 0;
    char name[128];
    if (GetEnvironmentVariableA("TAVRIX_CLOSED_EVENT", name, sizeof name) == 0) return;
    if (HANDLE closed = OpenEventA(EVENT_MODIFY_STATE, FALSE, name)) {
        SetEvent(closed);
        CloseHandle(closed);
    }
}

} // namespace

extern "C" __declspec(dllexport) int Plugin_Open(int peerPort) {
    session = Tavrix_Open("127.0.0.1", peerPort, 0, nullptr);
    if (session > 0 && ModeIs("detach-held")) Tavrix_SetCallback(session, HoldForever, nullptr);
    return session;
}

extern "C" __declspec(dllexport) int Plugin_CallbackEntered() {
    return callbackEntered;
}

extern "C" __declspec(dllexport) int Plugin_Session() {
    return session;
}

extern "C" __declspec(dllexport) int Plugin_AttachResult() {
    return attachResult;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && ModeIs("attach")) {
        session =
            Tavrix_Open("127.0.0.1", EnvironmentNumber("TAVRIX_PLUGIN_PEER_PORT"), 0, nullptr);
        if (session <= 0) return FALSE;
        if (Tavrix_SetCallback(session, Ignore, nullptr) != TAVRIX_OK) return FALSE;
        attachResult = Tavrix_Register(session, 1, EnvironmentNumber("TAVRIX_PLUGIN_LIMIT_MS"));
    }
    if (reason == DLL_PROCESS_ATTACH && ModeIs("attach-by-name")) {
        int32_t port = EnvironmentNumber("TAVRIX_PLUGIN_PEER_PORT");
        attachResult = Tavrix_Open("localhost", port, 0, nullptr);
        session = Tavrix_Open("::1", port, 0, nullptr);
    }
    if (reason == DLL_PROCESS_DETACH) CloseAndTell();
    return TRUE;
}
