/* A host that starts a child process with handle inheritance on, as hosts that
 * redirect a child's output do, while tavrix.dll has its endpoint open on a
 * fixed local port. The endpoint must stay out of the child: once the library
 * has closed it (Mem_Close of the threaded build; FreeLibrary of the direct
 * build, which a copy loaded again follows), the same port binds again while
 * the child still runs. Built once a build (TAVRIX_DIRECT_BUILD), beside that
 * build's tavrix.dll.
 *
 *   host_inherited_socket           the system as Windows 7 SP1 and later
 *   host_inherited_socket refused   as an older system: the DLL's WSASocketW
 *                                   refuses WSA_FLAG_NO_HANDLE_INHERIT
 *   host_inherited_socket child     the child: says it has begun and waits
 *                                   for its standard input to end
 *
 * Exit status 0 when every check passed. */
#include "host_peer.h"
#include "import_patch.h"

#include <stdint.h>

typedef int32_t(__stdcall* ConnectCall)(const char*, int32_t, int32_t);
typedef int32_t(__stdcall* TransDataCall)(const uint8_t*, int32_t);
typedef void(__stdcall* CloseCall)(void);

/* WSA_FLAG_NO_HANDLE_INHERIT */
#define NO_HANDLE_INHERIT 0x80

static int refuseFlag = 0;
static volatile LONG refusals = 0;

static SOCKET WINAPI RefusingWSASocketW(int family, int type, int protocol,
                                        LPWSAPROTOCOL_INFOW info, GROUP group, DWORD flags) {
    if (flags & NO_HANDLE_INHERIT) {
        InterlockedIncrement(&refusals);
        WSASetLastError(WSAEINVAL);
        return INVALID_SOCKET;
    }
    return WSASocketW(family, type, protocol, info, group, flags);
}

typedef struct {
    HANDLE process;
    HANDLE input; /* the write end of the child's standard input */
} Child;

static int RunAsChild(void) {
    char byte = 1;
    DWORD count = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &byte, 1, &count, NULL);
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, NULL) && count > 0) {
    }
    return 0;
}

/* Starts this program as the child, with every inheritable handle of the
 * host, and waits until it has begun. */
static int Child_Start(Child* child) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    HANDLE inputRead = NULL, outputRead = NULL, outputWrite = NULL;
    if (!CreatePipe(&inputRead, &child->input, &inheritable, 0)) return 0;
    if (!CreatePipe(&outputRead, &outputWrite, &inheritable, 0)) return 0;
    SetHandleInformation(child->input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);

    wchar_t path[MAX_PATH];
    wchar_t commandLine[MAX_PATH + 16];
    if (GetModuleFileNameW(NULL, path, MAX_PATH) == 0) return 0;
    swprintf(commandLine, sizeof commandLine / sizeof commandLine[0], L"\"%ls\" child", path);
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = outputWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started;
    BOOL made = CreateProcessW(path, commandLine, NULL, NULL, TRUE /* bInheritHandles */, 0, NULL,
                               NULL, &startup, &started);
    CloseHandle(inputRead);
    CloseHandle(outputWrite);
    if (!made) {
        CloseHandle(outputRead);
        return 0;
    }
    CloseHandle(started.hThread);
    child->process = started.hProcess;
    char byte = 0;
    DWORD count = 0;
    BOOL begun = ReadFile(outputRead, &byte, 1, &count, NULL) && count == 1;
    CloseHandle(outputRead);
    return begun;
}

static int Child_Runs(const Child* child) {
    return WaitForSingleObject(child->process, 0) == WAIT_TIMEOUT;
}

static void Child_End(Child* child) {
    CloseHandle(child->input);
    CHECK_EQ(WaitForSingleObject(child->process, 30000), WAIT_OBJECT_0);
    CloseHandle(child->process);
}

/* The library's endpoint is bound when a data message reaches the peer. */
static int DataReachesPeer(HostPeer* peer, TransDataCall transData) {
    static const uint8_t data[3] = {1, 2, 3};
    LONG before = peer->received;
    if (transData(data, 3) != 1) return 0;
    for (int tries = 0; tries < 500 && peer->received == before; ++tries)
        Sleep(10);
    return peer->received > before;
}

static HMODULE Load(ConnectCall* connect, TransDataCall* transData, CloseCall* close) {
    HMODULE module = LoadLibraryA("tavrix.dll");
    if (module == NULL) return NULL;
    if (refuseFlag)
        CHECK(ReplaceImport(module, "ws2_32.dll", "WSASocketW", (void*)RefusingWSASocketW));
    *connect = (ConnectCall)(void*)GetProcAddress(module, "Mem_Connect");
    *transData = (TransDataCall)(void*)GetProcAddress(module, "Mem_TransData");
    if (close != NULL) *close = (CloseCall)(void*)GetProcAddress(module, "Mem_Close");
    return module;
}

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "child") == 0) return RunAsChild();
    refuseFlag = argc > 1 && strcmp(argv[1], "refused") == 0;

    HostPeer peer;
    CHECK(HostPeer_Start(&peer));
    unsigned short fixedPort = FreePortNow();
    CHECK(fixedPort != 0);

    ConnectCall connect = NULL;
    TransDataCall transData = NULL;
    CloseCall close = NULL;
    HMODULE module = Load(&connect, &transData, &close);
    CHECK(module != NULL);
    if (module == NULL || failures != 0) return 1;

    CHECK_EQ(connect("127.0.0.1", peer.port, fixedPort), 1);
    CHECK(DataReachesPeer(&peer, transData));
    Child child;
    CHECK(Child_Start(&child));
    if (failures != 0) return 1;

#ifdef TAVRIX_DIRECT_BUILD
    /* The unload closes the endpoint; a copy loaded again binds the port. */
    CHECK(FreeLibrary(module));
    CHECK(GetModuleHandleA("tavrix.dll") == NULL);
    module = Load(&connect, &transData, NULL);
    CHECK(module != NULL);
    if (module == NULL) return 1;
    CHECK_EQ(connect("127.0.0.1", peer.port, fixedPort), 1);
    CHECK(DataReachesPeer(&peer, transData));
    CHECK(Child_Runs(&child));
#else
    close();
    CHECK_EQ(connect("127.0.0.1", peer.port, fixedPort), 1);
    CHECK(DataReachesPeer(&peer, transData));
    CHECK(Child_Runs(&child));
    close();
#endif

    if (refuseFlag) CHECK(refusals > 0);
    Child_End(&child);
    CHECK(FreeLibrary(module));
    HostPeer_Stop(&peer);
    if (failures == 0) puts("inherited socket host: all checks passed");
    return failures == 0 ? 0 : 1;
}
