/* The Windows DLL's threaded round trip, under wine (or on Windows), as a
 * ratio to the same request and answer over a raw non-blocking UDP socket in
 * the same process. The peer answers at once from a thread that polls its
 * socket without pause. Run by tools/bench.sh after the Linux benchmarks;
 * takes tavrix.dll from beside itself. Exit status 1 when a call failed. */
// winsock2.h comes before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

// These must match the DLL's exports in arguments and calling convention, as the casts in main
// silence the compiler. In a 32-bit build a __stdcall function pops its own arguments, so a
// mismatch would upset the stack.
typedef int32_t(__stdcall* ConnectCall)(const char*, int32_t, int32_t);
typedef int32_t(__stdcall* RegCall)(int32_t);
typedef int32_t(__stdcall* ReadCall)(int32_t, int32_t, int32_t, uint8_t*);
typedef void(__stdcall* CloseCall)(void);

// Set in main before the peer thread is created, and closed after that thread has ended, so the
// thread needs no lock to use it.
static SOCKET peerSocket;
static unsigned short peerPort;
static volatile LONG stopPeer = 0;
// Must be filled before the first NowUs, which divides by it.
static LARGE_INTEGER frequency;

static double NowUs(void) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart * 1e6 / (double)frequency.QuadPart;
}

static SOCKET OpenLoopbackSocket(unsigned short* port) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (struct sockaddr*)&local, sizeof local);
    int size = sizeof local;
    getsockname(s, (struct sockaddr*)&local, &size);
    *port = ntohs(local.sin_port);
    // Non-blocking for the peer and the raw client alike, so both spin on recvfrom or recv and the
    // floor contains no wake-up of a sleeping thread.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    return s;
}

static DWORD WINAPI Peer(LPVOID unused) {
    (void)unused;
    // Static buffers are enough because main starts a single peer thread; a second one would share
    // them.
    static unsigned char in[8192], out[8192];
    while (!stopPeer) {
        struct sockaddr_in from;
        int fromLength = sizeof from;
        int n = recvfrom(peerSocket, (char*)in, sizeof in, 0, (struct sockaddr*)&from, &fromLength);
        // An empty socket returns an error here at once, so this is the usual path of the spin and
        // leads back to the stop test.
        if (n <= 0) continue;
        int size = 0;
        if (in[0] == 6 && n == 2) {
            out[0] = 7;
            out[1] = 1;
            size = 2;
        } else if (in[0] == 1 && n == 8) {
            memcpy(out, in, 8);
            out[0] = 2;
            // The length sits little-endian in bytes 6 and 7. READ16 has 16 and 0 there, so its
            // answer is 8 + 16 = 24 bytes.
            size = 8 + (in[6] | (in[7] << 8));
        }
        if (size > 0)
            sendto(peerSocket, (const char*)out, size, 0, (struct sockaddr*)&from, fromLength);
    }
    (void)unused;
    return 0;
}

/* Mean of `count` raw round trips of `request`, in microseconds. */
static double RawRoundTrip(const unsigned char* request, int length, int count) {
    unsigned short port;
    SOCKET s = OpenLoopbackSocket(&port);
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(peerPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static char answer[8192];
    double start = NowUs();
    for (int i = 0; i < count; ++i) {
        sendto(s, (const char*)request, length, 0, (struct sockaddr*)&to, sizeof to);
        // Spins until an answer arrives. Nothing is sent again, so the request must be one that
        // Peer recognises.
        while (recv(s, answer, sizeof answer, 0) <= 0) {
        }
    }
    // One clock reading covers the whole run, so a single slow trip is spread over all: 2 ms lost
    // once in 2000 trips adds 1 us to the mean.
    double mean = (NowUs() - start) / count;
    closesocket(s);
    return mean;
}

int main(void) {
    QueryPerformanceFrequency(&frequency);
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    peerSocket = OpenLoopbackSocket(&peerPort);
    HANDLE peer = CreateThread(NULL, 0, Peer, NULL, 0, NULL);

    HMODULE dll = LoadLibraryW(L"tavrix.dll");
    if (dll == NULL) {
        fprintf(stderr, "cannot load tavrix.dll\n");
        return 1;
    }
    ConnectCall connect = (ConnectCall)(void*)GetProcAddress(dll, "Mem_Connect");
    RegCall reg = (RegCall)(void*)GetProcAddress(dll, "Mem_Reg");
    ReadCall read = (ReadCall)(void*)GetProcAddress(dll, "Mem_Read");
    CloseCall close = (CloseCall)(void*)GetProcAddress(dll, "Mem_Close");
    if (connect == NULL || reg == NULL || read == NULL || close == NULL ||
        connect("127.0.0.1", peerPort, 0) != 1) {
        fprintf(stderr, "cannot connect\n");
        return 1;
    }

    enum { RAW = 2000, THREADED = 500 };
    static const unsigned char REGISTER[2] = {6, 1};
    // The same read as read(3, 258, 16, block) below: 258 is 2 + 1 * 256 in bytes 2 and 3, and 16
    // is the length.
    static const unsigned char READ16[8] = {1, 3, 2, 1, 0, 0, 16, 0};
    static uint8_t block[16];
    int failed = 0;
    double rawReg = RawRoundTrip(REGISTER, 2, RAW);
    double rawRead = RawRoundTrip(READ16, 8, RAW);
    double start = NowUs();
    for (int i = 0; i < THREADED; ++i)
        failed += reg(1) != 1;
    double threadedReg = (NowUs() - start) / THREADED;
    start = NowUs();
    for (int i = 0; i < THREADED; ++i)
        failed += read(3, 258, 16, block) != 16;
    double threadedRead = (NowUs() - start) / THREADED;
    // The library closes while the peer still runs. The peer is then stopped and waited for before
    // its socket is closed, since it uses that socket until it returns.
    close();
    InterlockedExchange(&stopPeer, 1);
    WaitForSingleObject(peer, INFINITE);
    CloseHandle(peer);
    closesocket(peerSocket);
    WSACleanup();

    printf("\n%-34s %-9s %12s %12s %8s\n", "measure (Windows DLL)", "build", "value", "floor",
           "ratio");
    printf("%-34s %-9s %9.1f us %9.1f us %8.1f  (floor: raw UDP round trip)\n", "round trip reg",
           "threaded", threadedReg, rawReg, threadedReg / rawReg);
    printf("%-34s %-9s %9.1f us %9.1f us %8.1f  (floor: raw UDP round trip)\n", "round trip read16",
           "threaded", threadedRead, rawRead, threadedRead / rawRead);
    if (failed > 0) printf("FAULT: %d calls failed\n", failed);
    return failed > 0;
}
