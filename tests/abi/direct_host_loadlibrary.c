/* A host that loads the direct build's tavrix.dll at run time, as Windows
 * hosts do: LoadLibrary, GetProcAddress by the plain names, calls through
 * __stdcall pointers, each checked to leave the stack pointer where it was.
 * Exit status 0 when every check passed. */
#include "loadlibrary_host.h"

#include <stdint.h>

typedef int32_t(__stdcall* ConnectCall)(const char*, int32_t, int32_t);
typedef int32_t(__stdcall* TransDataCall)(const uint8_t*, int32_t);
typedef int32_t(__stdcall* ReceiveCall)(uint8_t*, uint32_t*, uint8_t*);
typedef int32_t(__stdcall* RegCall)(int32_t);
typedef int32_t(__stdcall* ReadCall)(int32_t, int32_t, int32_t, uint8_t*);
typedef int32_t(__stdcall* WriteCall)(int32_t, const uint8_t*, int32_t, int32_t);

int main(void) {
    HostPeer peer;
    CHECK(HostPeer_Start(&peer));

    HMODULE module = LoadCheckingExports("tavrix.dll");
    if (module == NULL || failures != 0) return 1;

    /* This build carries no version information. */
    wchar_t path[MAX_PATH];
    CHECK(GetModuleFileNameW(module, path, MAX_PATH) > 0);
    DWORD ignored = 0;
    CHECK_EQ(GetFileVersionInfoSizeW(path, &ignored), 0);

    ConnectCall connect = (ConnectCall)(void*)GetProcAddress(module, "Mem_Connect");
    TransDataCall transData = (TransDataCall)(void*)GetProcAddress(module, "Mem_TransData");
    ReceiveCall receive = (ReceiveCall)(void*)GetProcAddress(module, "Mem_Receive");
    RegCall reg = (RegCall)(void*)GetProcAddress(module, "Mem_Reg");
    ReadCall read = (ReadCall)(void*)GetProcAddress(module, "Mem_Read");
    WriteCall write = (WriteCall)(void*)GetProcAddress(module, "Mem_Write");

    static uint8_t buffer[7997];
    int32_t result = 0;
    CALL_BALANCED(result, connect("127.0.0.1", peer.port, 0));
    CHECK_EQ(result, 1);
    CALL_BALANCED(result, reg(1));
    CHECK_EQ(result, 1);
    CALL_BALANCED(result, read(2, 0x1000, 16, buffer));
    CHECK_EQ(result, 16);
    for (int i = 0; i < 16; ++i)
        CHECK_EQ(buffer[i], i);
    uint8_t source[4] = {9, 8, 7, 6};
    CALL_BALANCED(result, write(2, source, 0x1000, 4));
    CHECK_EQ(result, 5);

    /* The peer sends the data message back as a pushed one. */
    uint8_t data[3] = {1, 2, 3};
    CALL_BALANCED(result, transData(data, 3));
    CHECK_EQ(result, 1);
    uint8_t area = 0xAA;
    uint32_t address = 0xDEADBEEF;
    result = 0;
    for (int tries = 0; tries < 200 && result == 0; ++tries) {
        CALL_BALANCED(result, receive(&area, &address, buffer));
        if (result == 0) Sleep(10);
    }
    CHECK_EQ(result, 3);
    CHECK_EQ(area, 0);
    CHECK_EQ(address, 0);
    CHECK_EQ(buffer[0], 1);
    CHECK_EQ(buffer[2], 3);

    CHECK(FreeLibrary(module));
    CHECK(GetModuleHandleA("tavrix.dll") == NULL);

    /* FreeLibrary closes the endpoint: each copy loaded again binds the
     * same fixed local port. */
    unsigned short fixedPort = FreePortNow();
    CHECK(fixedPort != 0);
    for (int load = 1; load <= 3; ++load) {
        HMODULE copy = LoadLibraryA("tavrix.dll");
        CHECK(copy != NULL);
        if (copy == NULL) break;
        connect = (ConnectCall)(void*)GetProcAddress(copy, "Mem_Connect");
        transData = (TransDataCall)(void*)GetProcAddress(copy, "Mem_TransData");
        LONG before = peer.received;
        CHECK_EQ(connect("127.0.0.1", peer.port, fixedPort), 1);
        CHECK_EQ(transData(data, 3), 1);
        for (int tries = 0; tries < 200 && peer.received == before; ++tries)
            Sleep(10);
        CHECK(peer.received > before);
        CHECK(FreeLibrary(copy));
        CHECK(GetModuleHandleA("tavrix.dll") == NULL);
    }

    HostPeer_Stop(&peer);
    if (failures == 0) puts("direct LoadLibrary host: all checks passed");
    return failures == 0 ? 0 : 1;
}
