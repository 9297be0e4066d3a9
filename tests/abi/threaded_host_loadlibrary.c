/* A host that loads tavrix.dll at run time, as VB-style tools, C# and Python's
 * ctypes do: LoadLibrary, GetProcAddress by the plain names, calls through
 * __stdcall pointers. It reads the version resource back and finally unloads
 * the DLL while its receiver thread runs. Exit status 0 when every check
 * passed. */
#include "loadlibrary_host.h"

#include <stdint.h>

typedef int32_t(__stdcall* ConnectCall)(const char*, int32_t, int32_t);
typedef int32_t(__stdcall* TransDataCall)(const uint8_t*, int32_t);
typedef int32_t(__stdcall* ReceiveCall)(uint8_t*);
typedef void(__stdcall* CloseCall)(void);
typedef int32_t(__stdcall* RegCall)(int32_t);
typedef int32_t(__stdcall* ReadCall)(int32_t, int32_t, int32_t, uint8_t*);
typedef int32_t(__stdcall* WriteCall)(int32_t, const uint8_t*, int32_t, int32_t);

static void CheckVersionResource(HMODULE module) {
    static unsigned char info[8192];
    if (!ReadVersionResource(module, info, sizeof info)) return;
    VS_FIXEDFILEINFO* fixed = FixedVersionInfo(info);
    if (fixed != NULL) {
        CHECK_EQ(fixed->dwSignature, 0xFEEF04BD);
        CHECK_EQ(fixed->dwFileVersionMS, TAVRIX_EXPECTED_VERSION_MS);
        CHECK_EQ(fixed->dwFileVersionLS, TAVRIX_EXPECTED_VERSION_LS);
        CHECK_EQ(fixed->dwProductVersionMS, TAVRIX_EXPECTED_VERSION_MS);
        CHECK_EQ(fixed->dwProductVersionLS, TAVRIX_EXPECTED_VERSION_LS);
        CHECK_EQ(fixed->dwFileType, VFT_DLL);
    }
    static const wchar_t* const KEYS[] = {L"FileDescription", L"InternalName", L"ProductName",
                                          L"FileVersion", L"ProductVersion"};
    static const wchar_t* const VALUES[] = {L"tavrix", L"tavrix", L"tavrix",
                                            TAVRIX_EXPECTED_VERSION_TEXT,
                                            TAVRIX_EXPECTED_VERSION_TEXT};
    CheckVersionStrings(info, KEYS, VALUES, COUNT(KEYS));
}

int main(void) {
    HostPeer peer;
    CHECK(HostPeer_Start(&peer));

    HMODULE module = LoadCheckingExports("tavrix.dll");
    if (module == NULL || failures != 0) return 1;

    ConnectCall connect = (ConnectCall)(void*)GetProcAddress(module, "Mem_Connect");
    TransDataCall transData = (TransDataCall)(void*)GetProcAddress(module, "Mem_TransData");
    ReceiveCall receive = (ReceiveCall)(void*)GetProcAddress(module, "Mem_Receive");
    CloseCall close = (CloseCall)(void*)GetProcAddress(module, "Mem_Close");
    RegCall reg = (RegCall)(void*)GetProcAddress(module, "Mem_Reg");
    ReadCall read = (ReadCall)(void*)GetProcAddress(module, "Mem_Read");
    WriteCall write = (WriteCall)(void*)GetProcAddress(module, "Mem_Write");

    CheckVersionResource(module);

    static uint8_t buffer[7999];
    int32_t connected = 0;
    CALL_BALANCED(connected, connect("127.0.0.1", peer.port, 0));
    CHECK_EQ(connected, 1);
    CHECK_EQ(reg(1), 1);
    CHECK_EQ(read(2, 0x1000, 16, buffer), 16);
    for (int i = 0; i < 16; ++i)
        CHECK_EQ(buffer[i], i);
    uint8_t source[4] = {9, 8, 7, 6};
    CHECK_EQ(write(2, source, 0x1000, 4), 5);
    uint8_t data[3] = {1, 2, 3};
    CHECK_EQ(transData(data, 3), 1);
    int32_t received = 0;
    RECEIVE_WITHIN_TWO_SECONDS(received, receive, buffer);
    CHECK_EQ(received, 5); /* the pushed data message less its type byte */
    CHECK_EQ(buffer[0], 3);
    CHECK_EQ(buffer[2], 1);
    close();

    /* Unloading while the receiver thread runs: the thread keeps the DLL
     * mapped, and datagrams that reach it afterwards are handled without
     * harm to the host. */
    CHECK_EQ(connect("127.0.0.1", peer.port, 0), 1);
    CHECK_EQ(transData(data, 3), 1); /* echoed back while the DLL is "unloaded" */
    CHECK(FreeLibrary(module));
    CHECK(GetModuleHandleA("tavrix.dll") != NULL);
    Sleep(300);

    /* Loaded again, it is the same copy, still connected; Mem_Close ends the
     * thread and drops its hold, so the last FreeLibrary unloads the DLL. */
    HMODULE again = LoadLibraryA("tavrix.dll");
    CHECK(again == module);
    if (again != NULL) {
        close = (CloseCall)(void*)GetProcAddress(again, "Mem_Close");
        transData = (TransDataCall)(void*)GetProcAddress(again, "Mem_TransData");
        CHECK_EQ(transData(data, 3), 1);
        close();
        CHECK_EQ(transData(data, 3), -1);
        CHECK(FreeLibrary(again));
        CHECK(GetModuleHandleA("tavrix.dll") == NULL);
    }

    LONG before = peer.received;
    HostPeer_Stop(&peer);
    CHECK(before >= 5);
    if (failures == 0) puts("LoadLibrary host: all checks passed");
    return failures == 0 ? 0 : 1;
}
