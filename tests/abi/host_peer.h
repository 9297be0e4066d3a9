/* A loopback server for the C host programs: a UDP socket on 127.0.0.1 and a
 * thread that answers registrations with 1, reads with their echoed header
 * and `length` bytes counting up from 0, writes with status 5, and sends every
 * data message back as a pushed one. */
#ifndef HOST_PEER_H
#define HOST_PEER_H

// winsock2.h comes before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

#define CHECK_EQ(actual, expected)                                                                 \
    do {                                                                                           \
        long long a_ = (long long)(actual), e_ = (long long)(expected);                            \
        if (a_ != e_) {                                                                            \
            fprintf(stderr, "%s:%d: %s is %lld, expected %lld\n", __FILE__, __LINE__, #actual, a_, \
                    e_);                                                                           \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

typedef struct {
    SOCKET socket;
    unsigned short port;
    volatile LONG stop;
    volatile LONG received;
    HANDLE thread;
} HostPeer;

static DWORD WINAPI HostPeer_Run(LPVOID argument) {
    HostPeer* peer = (HostPeer*)argument;
    static unsigned char in[8192], out[8192];
    while (!peer->stop) {
        struct sockaddr_in from;
        int fromLength = sizeof from;
        int n =
            recvfrom(peer->socket, (char*)in, sizeof in, 0, (struct sockaddr*)&from, &fromLength);
        if (n <= 0) continue; /* timeout: look at stop again */
        InterlockedIncrement(&peer->received);
        int size = 0;
        if (in[0] == 6 && n == 2) { /* registration */
            out[0] = 7;
            out[1] = 1;
            size = 2;
        } else if (in[0] == 1 && n == 8) { /* read */
            int length = in[6] | (in[7] << 8);
            memcpy(out, in, 8);
            out[0] = 2;
            for (int i = 0; i < length; ++i)
                out[8 + i] = (unsigned char)i;
            size = 8 + length;
        } else if (in[0] == 3 && n >= 8) { /* write */
            memcpy(out, in, 8);
            out[0] = 4;
            out[8] = 5;
            size = 9;
        } else if (in[0] == 5) { /* data: back as a pushed message */
            memcpy(out, in, n);
            size = n;
        }
        if (size > 0)
            sendto(peer->socket, (const char*)out, size, 0, (struct sockaddr*)&from, fromLength);
    }
    return 0;
}

/* Starts the sockets library for the peer (a reference of its own) and the
 * peer's thread; 0 when that fails. */
static inline int HostPeer_Start(HostPeer* peer) {
    WSADATA data;
    memset(peer, 0, sizeof *peer);
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    peer->socket = socket(AF_INET, SOCK_DGRAM, 0);
    if (peer->socket == INVALID_SOCKET) return 0;
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(peer->socket, (struct sockaddr*)&local, sizeof local) != 0) return 0;
    int size = sizeof local;
    getsockname(peer->socket, (struct sockaddr*)&local, &size);
    peer->port = ntohs(local.sin_port);
    DWORD timeoutMs = 50;
    setsockopt(peer->socket, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeoutMs, sizeof timeoutMs);
    peer->thread = CreateThread(NULL, 0, HostPeer_Run, peer, 0, NULL);
    return peer->thread != NULL;
}

static inline void HostPeer_Stop(HostPeer* peer) {
    InterlockedExchange(&peer->stop, 1);
    WaitForSingleObject(peer->thread, INFINITE);
    CloseHandle(peer->thread);
    closesocket(peer->socket);
    WSACleanup();
}

/* A local UDP port that was free a moment ago (0 when none was found), for
 * calls that must name one: picked below the range the system hands out for
 * port 0, at random so that programs running side by side pick apart. */
static inline unsigned short FreePortNow(void) {
    srand((unsigned)GetTickCount() ^ (unsigned)GetCurrentProcessId());
    unsigned short port = 0;
    for (int attempt = 0; attempt < 100 && port == 0; ++attempt) {
        unsigned short candidate = (unsigned short)(20000 + rand() % 12768);
        SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
        if (probe == INVALID_SOCKET) return 0;
        struct sockaddr_in local;
        memset(&local, 0, sizeof local);
        local.sin_family = AF_INET;
        local.sin_port = htons(candidate);
        if (bind(probe, (struct sockaddr*)&local, sizeof local) == 0) port = candidate;
        closesocket(probe);
    }
    return port;
}

/* Polls `receive` (a Mem_Receive) for up to two seconds. */
#define RECEIVE_WITHIN_TWO_SECONDS(result, receive, destination)                                   \
    do {                                                                                           \
        (result) = 0;                                                                              \
        for (int tries_ = 0; tries_ < 200 && (result) == 0; ++tries_) {                            \
            (result) = receive(destination);                                                       \
            if ((result) == 0) Sleep(10);                                                          \
        }                                                                                          \
    } while (0)

#endif
