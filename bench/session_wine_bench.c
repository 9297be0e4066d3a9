/* The session DLL under wine (or on Windows), 32-bit: the read16 round trip
 * of one session as a ratio to a raw UDP socket's in the same process,
 * against a blocking peer and against a busy-polling one, both threads of
 * this process, and against a peer outside wine whose port is the argument
 * (tools/bench.sh starts one: a server outside the process, whose socket
 * calls do not pass the wine server of this one); then a thousand
 * sessions open at once against four blocking peers: each answered, the
 * round trip across them, the CPU they cost while idle, the memory each
 * takes and the threads of the process. Run by tools/bench.sh; takes
 * tavrix-session.dll from beside itself. Exit status 1 when a call failed. */
// winsock2.h comes before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <tlhelp32.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tavrix_session.h>

typedef int32_t(__stdcall* OpenCall)(const char*, int32_t, int32_t, const TavrixOptions*);
typedef int32_t(__stdcall* CloseCall)(int32_t);
typedef int32_t(__stdcall* ReadCall)(int32_t, int32_t, uint32_t, int32_t, void*, int32_t);

enum { PEERS = 5, SESSIONS = 1000, ROUND_TRIPS = 4000 };

typedef struct {
    SOCKET socket;
    unsigned short port;
    int busyPolling;
    volatile LONG stop;
    HANDLE thread;
    unsigned char in[8192], out[8192];
} Peer;

static Peer peers[PEERS];
static LARGE_INTEGER frequency;

static double NowUs(void) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart * 1e6 / (double)frequency.QuadPart;
}

static SOCKET OpenLoopbackSocket(unsigned short* port, int nonBlocking) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (struct sockaddr*)&local, sizeof local);
    int size = sizeof local;
    getsockname(s, (struct sockaddr*)&local, &size);
    *port = ntohs(local.sin_port);
    u_long mode = (u_long)nonBlocking;
    ioctlsocket(s, FIONBIO, &mode);
    int buffer = 1 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char*)&buffer, sizeof buffer);
    return s;
}

/* Answers reads with their header and `length` bytes; a blocking peer waits
 * in recvfrom (with a timeout, to see the stop), a busy-polling one spins. */
static DWORD WINAPI PeerRun(LPVOID argument) {
    Peer* peer = (Peer*)argument;
    unsigned char* in = peer->in;
    unsigned char* out = peer->out;
    while (!peer->stop) {
        struct sockaddr_in from;
        int fromLength = sizeof from;
        int n = recvfrom(peer->socket, (char*)in, sizeof peer->in, 0, (struct sockaddr*)&from,
                         &fromLength);
        if (n != 8 || in[0] != 1) continue;
        int length = in[6] | (in[7] << 8);
        memcpy(out, in, 8);
        out[0] = 2;
        for (int i = 0; i < length; ++i)
            out[8 + i] = (unsigned char)(in[2] + i);
        sendto(peer->socket, (const char*)out, 8 + length, 0, (struct sockaddr*)&from, fromLength);
    }
    return 0;
}

static void Peer_Stop(Peer* peer) {
    InterlockedExchange(&peer->stop, 1);
    WaitForSingleObject(peer->thread, INFINITE);
    CloseHandle(peer->thread);
    closesocket(peer->socket);
}

static void Peer_Start(Peer* peer, int busyPolling) {
    peer->busyPolling = busyPolling;
    peer->socket = OpenLoopbackSocket(&peer->port, busyPolling);
    if (!busyPolling) {
        DWORD timeoutMs = 1000;
        setsockopt(peer->socket, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeoutMs,
                   sizeof timeoutMs);
    }
    peer->thread = CreateThread(NULL, 0, PeerRun, peer, 0, NULL);
}

static int CompareDoubles(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

typedef struct {
    double p50, p99;
} Percentiles;

static Percentiles Percentiles_Of(double* samples, int count) {
    qsort(samples, (size_t)count, sizeof *samples, CompareDoubles);
    Percentiles p = {samples[count / 2], samples[count * 99 / 100]};
    return p;
}

static double rawSamples[ROUND_TRIPS], sessionSamples[ROUND_TRIPS], samples[SESSIONS];
static const unsigned char READ16[8] = {1, 3, 2, 1, 0, 0, 16, 0};
static int failed = 0;

typedef struct {
    Percentiles session, raw;
} Comparison;

/* Round trips of read16 against `peer`, the session's and a raw socket's of
 * the peer's own kind (blocking, or non-blocking and spinning), in turns of
 * TURN each, so that both see the same load of the machine. */
static Comparison RoundTrips(OpenCall open, CloseCall close, ReadCall read, const Peer* peer) {
    enum { TURN = 100 };
    unsigned short port;
    SOCKET s = OpenLoopbackSocket(&port, peer->busyPolling);
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(peer->port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int32_t session = open("127.0.0.1", peer->port, 0, NULL);
    static char answer[8192];
    static uint8_t block[16];
    for (int turn = 0; turn < ROUND_TRIPS; turn += TURN) {
        for (int i = turn; i < turn + TURN; ++i) {
            double start = NowUs();
            sendto(s, (const char*)READ16, 8, 0, (struct sockaddr*)&to, sizeof to);
            while (recv(s, answer, sizeof answer, 0) <= 0) {
            }
            rawSamples[i] = NowUs() - start;
        }
        for (int i = turn; i < turn + TURN; ++i) {
            double start = NowUs();
            /* a block in turn: reads of one block go a duplicate window apart */
            failed += read(session, 3, 258 + (uint32_t)(i % 64) * 16, 16, block, 0) != 16;
            sessionSamples[i] = NowUs() - start;
        }
    }
    close(session);
    closesocket(s);
    Comparison c = {Percentiles_Of(sessionSamples, ROUND_TRIPS),
                    Percentiles_Of(rawSamples, ROUND_TRIPS)};
    return c;
}

static double CpuMs(void) {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    ULARGE_INTEGER k = {{kernel.dwLowDateTime, kernel.dwHighDateTime}};
    ULARGE_INTEGER u = {{user.dwLowDateTime, user.dwHighDateTime}};
    return (double)(k.QuadPart + u.QuadPart) / 1e4;
}

/* Committed private memory of the process, from its address space (wine
 * reports no PrivateUsage). */
static double PrivateBytes(void) {
    double bytes = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = NULL; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = (const char*)region.BaseAddress + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            bytes += (double)region.RegionSize;
        if ((const char*)region.BaseAddress + region.RegionSize < at) break;
    }
    return bytes;
}

static int Threads(void) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry;
    memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

static void Row(const char* measure, const char* peer, Comparison c) {
    Percentiles session = c.session, raw = c.raw;
    printf("%-26s %-17s %8.1f us %8.1f us %8.1f us %8.1f us %5.2f %5.2f\n", measure, peer,
           session.p50, session.p99, raw.p50, raw.p99, session.p50 / raw.p50,
           session.p99 / raw.p99);
}

int main(int argc, char** argv) {
    QueryPerformanceFrequency(&frequency);
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    Peer_Start(&peers[0], 1);
    for (int i = 1; i < PEERS; ++i)
        Peer_Start(&peers[i], 0);

    HMODULE dll = LoadLibraryW(L"tavrix-session.dll");
    if (dll == NULL) {
        fprintf(stderr, "cannot load tavrix-session.dll\n");
        return 1;
    }
    OpenCall open = (OpenCall)(void*)GetProcAddress(dll, "Tavrix_Open");
    CloseCall close = (CloseCall)(void*)GetProcAddress(dll, "Tavrix_Close");
    ReadCall read = (ReadCall)(void*)GetProcAddress(dll, "Tavrix_Read");

    printf("\n%-26s %-17s %11s %11s %11s %11s %5s %5s\n", "measure (session DLL)", "peer", "p50",
           "p99", "raw p50", "raw p99", "p50x", "p99x");
    Peer outside;
    memset(&outside, 0, sizeof outside);
    outside.port = argc > 1 ? (unsigned short)atoi(argv[1]) : 0;
    if (outside.port != 0)
        Row("read16, one session", "blocking, outside", RoundTrips(open, close, read, &outside));
    Row("read16, one session", "blocking", RoundTrips(open, close, read, &peers[1]));
    Row("read16, one session", "busy-polling", RoundTrips(open, close, read, &peers[0]));

    Peer_Stop(&peers[0]); /* it would spin through the idle measurement */

    /* A thousand sessions against the four blocking peers. */
    int threadsBefore = Threads();
    double bytesBefore = PrivateBytes();
    static int32_t sessions[SESSIONS];
    double start = NowUs();
    for (int i = 0; i < SESSIONS; ++i) {
        sessions[i] = open("127.0.0.1", peers[1 + i % (PEERS - 1)].port, 0, NULL);
        failed += sessions[i] <= 0;
    }
    double openMs = (NowUs() - start) / 1000;
    double bytesPerSession = (PrivateBytes() - bytesBefore) / SESSIONS;
    int threadsWith = Threads();
    int answered = 0;
    static uint8_t block[16];
    start = NowUs();
    for (int i = 0; i < SESSIONS; ++i) {
        double one = NowUs();
        int right =
            read(sessions[i], 3, (uint32_t)i, 16, block, 0) == 16 && block[15] == (uint8_t)(i + 15);
        samples[i] = NowUs() - one;
        answered += right;
    }
    double askMs = (NowUs() - start) / 1000;
    Percentiles across = Percentiles_Of(samples, SESSIONS);
    double cpuBefore = CpuMs();
    double idleStart = NowUs();
    Sleep(2000);
    double idleCpuPerSecond = (CpuMs() - cpuBefore) / ((NowUs() - idleStart) / 1e6);
    for (int i = 0; i < SESSIONS; ++i)
        close(sessions[i]);
    failed += answered != SESSIONS;

    printf("%-26s %d of %d answered; opened in %.0f ms, asked in %.0f ms\n",
           "1000 sessions (blocking)", answered, SESSIONS, openMs, askMs);
    printf("%-26s p50 %.1f us, p99 %.1f us, one session after another\n", "  read16 across them",
           across.p50, across.p99);
    printf("%-26s %.2f ms a second (the whole process, its blocking peers included)\n",
           "  idle CPU", idleCpuPerSecond);
    printf("%-26s %.0f bytes (committed private memory of the process, after the opens)\n",
           "  memory per session", bytesPerSession);
    printf("%-26s %d with the sessions open, %d before the first open\n", "  threads", threadsWith,
           threadsBefore);

    for (int i = 1; i < PEERS; ++i)
        Peer_Stop(&peers[i]);
    WSACleanup();
    if (failed > 0) printf("FAULT: %d calls failed\n", failed);
    return failed > 0;
}
