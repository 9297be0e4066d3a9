// A host that unloads tavrix.dll without Mem_Close while its receiver runs,
// and closes afterwards through the pointer it kept, or while another thread
// unloads; also a Mem_Connect that fails then, its receiver refused (the
// DLL's CreateThread replaced) or its port taken. Every close returns into
// the host, and the DLL is gone once the last one has returned.
//
//   host_unload_without_close <scenario>
// First: it brings winsock2.h before windows.h.
#include "unload_host.h"

#include "import_patch.h"

#include <stdint.h>

#include <atomic>

namespace {

typedef int32_t(__stdcall* ConnectCall)(const char*, int32_t, int32_t);
typedef void(__stdcall* CloseCall)(void);
typedef int32_t(__stdcall* RegCall)(int32_t);

struct Tavrix {
    HMODULE module = NULL;
    ConnectCall connect = nullptr;
    CloseCall close = nullptr;
    RegCall reg = nullptr;
};

bool Resident() {
    return GetModuleHandleA("tavrix.dll") != NULL;
}

// While above 0, the DLL's CreateThread fails as on a system out of threads.
std::atomic<int> threadStartsToFail{0};

HANDLE WINAPI RefusingCreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack,
                                   LPTHREAD_START_ROUTINE body, LPVOID argument, DWORD flags,
                                   LPDWORD id) {
    int toFail = threadStartsToFail.load();
    if (toFail > 0 && threadStartsToFail.compare_exchange_strong(toFail, toFail - 1)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    return CreateThread(attributes, stack, body, argument, flags, id);
}

Tavrix Load() {
    Tavrix t;
    t.module = LoadLibraryA("tavrix.dll");
    CHECK(t.module != NULL);
    if (t.module == NULL) return t;
    CHECK(ReplaceImport(t.module, "kernel32.dll", "CreateThread", (void*)RefusingCreateThread));
    t.connect = (ConnectCall)(void*)GetProcAddress(t.module, "Mem_Connect");
    t.close = (CloseCall)(void*)GetProcAddress(t.module, "Mem_Close");
    t.reg = (RegCall)(void*)GetProcAddress(t.module, "Mem_Reg");
    CHECK(t.connect != nullptr && t.close != nullptr && t.reg != nullptr);
    return t;
}

// Loaded, connected to the peer and registered: the receiver runs.
Tavrix LoadConnected(const HostPeer& peer) {
    Tavrix t = Load();
    if (t.reg == nullptr) return t;
    CHECK_EQ(t.connect("127.0.0.1", peer.port, 0), 1);
    CHECK_EQ(t.reg(1), 1);
    return t;
}

// Two threads let go at once.
struct Together {
    std::atomic<int> ready{0};
    void Arrive() {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
    }
};

struct Closer {
    Together together;
    CloseCall close;
};

DWORD WINAPI CloseTogether(LPVOID argument) {
    Closer* closer = static_cast<Closer*>(argument);
    closer->together.Arrive();
    closer->close();
    return 0;
}

struct Connector {
    Together together;
    ConnectCall connect;
    unsigned short peerPort;
    unsigned short localPort;
    bool refuseThread;
    int32_t result;
};

DWORD WINAPI ConnectTogether(LPVOID argument) {
    Connector* connector = static_cast<Connector*>(argument);
    if (connector->refuseThread) threadStartsToFail.store(1);
    connector->together.Arrive();
    connector->result = connector->connect("127.0.0.1", connector->peerPort, connector->localPort);
    return 0;
}

// A socket on a local port, so that a connect naming that port fails.
struct TakenPort {
    SOCKET socket = INVALID_SOCKET;
    unsigned short port = 0;
    TakenPort() {
        socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in local;
        memset(&local, 0, sizeof local);
        local.sin_family = AF_INET;
        CHECK(bind(socket, (struct sockaddr*)&local, sizeof local) == 0);
        int size = sizeof local;
        getsockname(socket, (struct sockaddr*)&local, &size);
        port = ntohs(local.sin_port);
    }
    ~TakenPort() { closesocket(socket); }
};

void CloseAfterUnloading(const HostPeer& peer) {
    Tavrix t = LoadConnected(peer);
    if (t.close == nullptr) return;
    CHECK(FreeLibrary(t.module));
    CHECK(Resident());
    t.close();
    CHECK(!Resident());
}

constexpr int ROUNDS = 60;

void CloseWhileUnloading(const HostPeer& peer) {
    for (int round = 0; round < ROUNDS && failures == 0; ++round) {
        Tavrix t = LoadConnected(peer);
        if (t.close == nullptr) return;
        Closer closer;
        closer.close = t.close;
        HANDLE thread = CreateThread(NULL, 0, CloseTogether, &closer, 0, NULL);
        CHECK(thread != NULL);
        if (thread == NULL) return;
        closer.together.Arrive();
        CHECK(FreeLibrary(t.module));
        CHECK_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
        CHECK(!Resident());
    }
}

// A connect that fails after unloading: with its receiver refused, or with
// its port taken. The connection had held the DLL, and the failed connect
// goes on holding it until Mem_Close.
void FailedConnectAfterUnloading(const HostPeer& peer, bool refuseThread) {
    TakenPort taken;
    Tavrix t = LoadConnected(peer);
    if (t.close == nullptr) return;
    CHECK(FreeLibrary(t.module));
    if (refuseThread) threadStartsToFail.store(1);
    CHECK_EQ(t.connect("127.0.0.1", peer.port, refuseThread ? 0 : taken.port), -1);
    CHECK_EQ(threadStartsToFail.load(), 0);
    CHECK(Resident());
    t.close();
    CHECK(!Resident());
}

void FailedConnectWhileUnloading(const HostPeer& peer, bool refuseThread) {
    TakenPort taken;
    for (int round = 0; round < ROUNDS && failures == 0; ++round) {
        Tavrix t = LoadConnected(peer);
        if (t.close == nullptr) return;
        Connector connector;
        connector.connect = t.connect;
        connector.peerPort = peer.port;
        connector.localPort = refuseThread ? 0 : taken.port;
        connector.refuseThread = refuseThread;
        connector.result = 0;
        HANDLE thread = CreateThread(NULL, 0, ConnectTogether, &connector, 0, NULL);
        CHECK(thread != NULL);
        if (thread == NULL) return;
        connector.together.Arrive();
        CHECK(FreeLibrary(t.module));
        CHECK_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
        CHECK_EQ(connector.result, -1);
        CHECK(Resident());
        t.close();
        CHECK(!Resident());
    }
}

const UnloadScenario SCENARIOS[] = {
    {"close-after-unload", CloseAfterUnloading},
    {"close-while-unloading", CloseWhileUnloading},
    {"connect-refused-thread-after-unload",
     [](const HostPeer& peer) { FailedConnectAfterUnloading(peer, true); }},
    {"connect-taken-port-after-unload",
     [](const HostPeer& peer) { FailedConnectAfterUnloading(peer, false); }},
    {"connect-refused-thread-while-unloading",
     [](const HostPeer& peer) { FailedConnectWhileUnloading(peer, true); }},
    {"connect-taken-port-while-unloading",
     [](const HostPeer& peer) { FailedConnectWhileUnloading(peer, false); }},
};

} // namespace

int main(int argc, char** argv) {
    return UnloadScenarios_Main(argc, argv, SCENARIOS, "host_unload_without_close <scenario>",
                                Resident);
}
