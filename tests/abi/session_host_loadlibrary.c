/* A host that loads tavrix-session.dll at run time, as VB-style tools, C#
 * and Python's ctypes do: LoadLibrary, GetProcAddress by the plain names,
 * calls through __stdcall pointers, the wait handle as an event HANDLE. It
 * reads the version resource back and unloads the DLL while a session is
 * open. Exit status 0 when every check passed. */
#include "loadlibrary_host.h"

#include <stdint.h>

#include <tavrix_session.h>

typedef int32_t(__stdcall* OpenCall)(const char*, int32_t, int32_t, const TavrixOptions*);
typedef int32_t(__stdcall* SessionCall)(int32_t);
typedef int32_t(__stdcall* RegisterCall)(int32_t, int32_t, int32_t);
typedef int32_t(__stdcall* ReadCall)(int32_t, int32_t, uint32_t, int32_t, void*, int32_t);
typedef int32_t(__stdcall* WriteCall)(int32_t, int32_t, uint32_t, int32_t, const void*, int32_t);
typedef int32_t(__stdcall* SendCall)(int32_t, const void*, int32_t);
typedef int32_t(__stdcall* ReceiveCall)(int32_t, TavrixPushed*, void*, int32_t, int32_t);
typedef int32_t(__stdcall* WaitHandleCall)(int32_t, intptr_t*);
typedef int32_t(__stdcall* LinkCall)(int32_t, TavrixLink*);
typedef const char*(__stdcall* ResultTextCall)(int32_t);

static void CheckVersionResource(HMODULE module) {
    static unsigned char info[8192];
    if (!ReadVersionResource(module, info, sizeof info)) return;
    VS_FIXEDFILEINFO* fixed = FixedVersionInfo(info);
    if (fixed != NULL) {
        CHECK_EQ(fixed->dwFileVersionMS, TAVRIX_EXPECTED_VERSION_MS);
        CHECK_EQ(fixed->dwFileVersionLS, TAVRIX_EXPECTED_VERSION_LS);
        CHECK_EQ(fixed->dwFileType, VFT_DLL);
    }
    static const wchar_t* const KEYS[] = {L"FileDescription", L"InternalName", L"OriginalFilename",
                                          L"ProductName", L"FileVersion"};
    static const wchar_t* const VALUES[] = {L"tavrix session build", L"tavrix-session",
                                            L"tavrix-session.dll", L"tavrix",
                                            TAVRIX_EXPECTED_VERSION_TEXT};
    CheckVersionStrings(info, KEYS, VALUES, COUNT(KEYS));
}

int main(void) {
    HostPeer peer;
    CHECK(HostPeer_Start(&peer));

    HMODULE module = LoadCheckingExports("tavrix-session.dll");
    if (module == NULL || failures != 0) return 1;
    CheckVersionResource(module);

    OpenCall open = (OpenCall)(void*)GetProcAddress(module, "Tavrix_Open");
    SessionCall close = (SessionCall)(void*)GetProcAddress(module, "Tavrix_Close");
    RegisterCall reg = (RegisterCall)(void*)GetProcAddress(module, "Tavrix_Register");
    ReadCall read = (ReadCall)(void*)GetProcAddress(module, "Tavrix_Read");
    WriteCall write = (WriteCall)(void*)GetProcAddress(module, "Tavrix_Write");
    SendCall send = (SendCall)(void*)GetProcAddress(module, "Tavrix_Send");
    ReceiveCall receive = (ReceiveCall)(void*)GetProcAddress(module, "Tavrix_Receive");
    WaitHandleCall waitHandle = (WaitHandleCall)(void*)GetProcAddress(module, "Tavrix_WaitHandle");
    LinkCall link = (LinkCall)(void*)GetProcAddress(module, "Tavrix_Link");
    ResultTextCall resultText = (ResultTextCall)(void*)GetProcAddress(module, "Tavrix_ResultText");

    int32_t session = 0;
    CALL_BALANCED(session, open("127.0.0.1", peer.port, 0, NULL));
    CHECK(session > 0);
    CHECK_EQ(reg(session, 1, 2000), 1);
    static uint8_t buffer[TAVRIX_MAX_PAYLOAD];
    CHECK_EQ(read(session, 2, 0x1000, 16, buffer, 2000), 16);
    CHECK_EQ(buffer[15], 15);
    const uint8_t source[4] = {9, 8, 7, 6};
    CHECK_EQ(write(session, 2, 0x1000, 4, source, 2000), 5);

    /* The event a host's loop waits on shows the link's change until the
     * host has seen it, and then a pushed message. */
    intptr_t handle = 0;
    CHECK_EQ(waitHandle(session, &handle), 0);
    CHECK(WaitForSingleObject((HANDLE)handle, 0) == WAIT_OBJECT_0);
    TavrixLink state;
    memset(&state, 0, sizeof state);
    state.size = sizeof state;
    CHECK_EQ(link(session, &state), TAVRIX_LINK_ANSWERING);
    CHECK(WaitForSingleObject((HANDLE)handle, 0) == WAIT_TIMEOUT);
    const uint8_t data[3] = {1, 2, 3};
    CHECK_EQ(send(session, data, 3), 0);
    CHECK(WaitForSingleObject((HANDLE)handle, 2000) == WAIT_OBJECT_0);
    TavrixPushed pushed;
    memset(&pushed, 0, sizeof pushed);
    pushed.size = sizeof pushed;
    CHECK_EQ(receive(session, &pushed, buffer, sizeof buffer, 0), 3);
    CHECK_EQ(pushed.kind, TAVRIX_PUSHED_DATA);
    CHECK_EQ(buffer[2], 3);
    CHECK(WaitForSingleObject((HANDLE)handle, 0) == WAIT_TIMEOUT);
    CHECK_EQ(close(session), 0);
    CHECK_EQ(close(session), TAVRIX_CLOSED);
    CHECK_EQ(reg(session, 1, 100), TAVRIX_CLOSED);
    CHECK(strcmp(resultText(TAVRIX_CLOSED), resultText(TAVRIX_TIMEOUT)) != 0);

    /* Unloading while a session is open: its thread keeps the DLL mapped,
     * and datagrams that reach it afterwards are handled without harm. */
    session = open("127.0.0.1", peer.port, 0, NULL);
    CHECK(session > 0);
    CHECK_EQ(send(session, data, 3), 0); /* echoed back while the DLL is "unloaded" */
    CHECK(FreeLibrary(module));
    CHECK(GetModuleHandleA("tavrix-session.dll") != NULL);

    /* Loaded again, it is the same copy with the session still open; the
     * last close ends the threads and drops their hold, so the last
     * FreeLibrary unloads the DLL. */
    HMODULE again = LoadLibraryA("tavrix-session.dll");
    CHECK(again == module);
    if (again != NULL) {
        receive = (ReceiveCall)(void*)GetProcAddress(again, "Tavrix_Receive");
        close = (SessionCall)(void*)GetProcAddress(again, "Tavrix_Close");
        CHECK_EQ(receive(session, &pushed, buffer, sizeof buffer, 2000), 3);
        CHECK_EQ(close(session), 0);
        CHECK(FreeLibrary(again));
        CHECK(GetModuleHandleA("tavrix-session.dll") == NULL);
    }

    HostPeer_Stop(&peer);
    if (failures == 0) puts("session LoadLibrary host: all checks passed");
    return failures == 0 ? 0 : 1;
}
