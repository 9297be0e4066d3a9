/*
 * Answers requests on loopback from a thread of its own and offers a bare client to compare with.
 * The server loop receives a datagram, chooses the answer by its first byte and sends it to the
 * source, noting the source port of data messages so that a burst can be aimed there. Resting and
 * stopping work through atomic flags that the loop reads on each turn.
 */
#include "bench_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int OpenSocket(int bufferBytes) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) std::abort();
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    // Port 0 lets the system choose a free port, which PortOfSocket then reads back.
    sockaddr_in local = Loopback(0);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) std::abort();
    // Without this a receive would block on an empty socket: Serve could not notice its flags and
    // EmptyReceive would not return.
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
    return s;
}

} // namespace

std::uint16_t PortOfSocket(int s) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

BenchPeer::BenchPeer() {
    socket_ = OpenSocket(1 << 21);
    port_ = PortOfSocket(socket_);
    // Started last, because Serve uses the socket at once.
    thread_ = std::thread([this] { Serve(); });
}

BenchPeer::~BenchPeer() {
    // The thread must have ended before its socket is closed.
    stop_ = true;
    thread_.join();
    close(socket_);
}

void BenchPeer::Serve() {
    std::uint8_t buffer[8192];
    std::uint8_t reply[8192] = {};
    while (!stop_) {
        if (resting_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        sockaddr_in source{};
        socklen_t size = sizeof source;
        ssize_t n = recvfrom(socket_, buffer, sizeof buffer, 0,
                             reinterpret_cast<sockaddr*>(&source), &size);
        // Also the normal case of nothing waiting: the loop simply polls again.
        if (n <= 0) continue;
        ssize_t length = 0;
        if (buffer[0] == 5) lastDataPort_ = ntohs(source.sin_port);
        if (buffer[0] == 1 && n == 8) { // read: the header back and its length of data
            std::memcpy(reply, buffer, 8);
            reply[0] = 2;
            // The length is stored low byte first: 16 and 0 give a reply of 8 + 16 = 24 bytes.
            length = 8 + (buffer[6] | (buffer[7] << 8));
        } else if (buffer[0] == 3 && n >= 8) {
            std::memcpy(reply, buffer, 8);
            reply[0] = 4;
            reply[8] = 1;
            length = 9;
        } else if (buffer[0] == 6 && n == 2) {
            reply[0] = 7;
            reply[1] = 1;
            length = 2;
        }
        // Data messages and unknown types leave the length at 0 and get no answer.
        if (length > 0)
            sendto(socket_, reply, length, 0, reinterpret_cast<sockaddr*>(&source), size);
    }
}

void BenchPeer::Burst(std::uint16_t port, int count, int dataBytes) {
    // Type 5, then the length with the low byte first: 16 data bytes give 5, 16, 0 and a datagram
    // of 19 bytes.
    std::uint8_t message[8000] = {5, static_cast<std::uint8_t>(dataBytes),
                                  static_cast<std::uint8_t>(dataBytes >> 8)};
    sockaddr_in destination = Loopback(port);
    for (int i = 0; i < count; ++i) {
        std::memcpy(message + 3, &i, sizeof i);
        // Retries until the socket takes the message, so none is skipped here. It is the server's
        // own socket, so the burst comes from the address the library is connected to.
        while (sendto(socket_, message, 3 + dataBytes, 0, reinterpret_cast<sockaddr*>(&destination),
                      sizeof destination) < 0) {
        }
    }
}

RawClient::RawClient(std::uint16_t peerPort) : peerPort_(peerPort) {
    socket_ = OpenSocket(30000);
}

RawClient::~RawClient() {
    close(socket_);
}

void RawClient::RoundTrip(const std::uint8_t* request, int length) {
    sockaddr_in peer = Loopback(peerPort_);
    sendto(socket_, request, length, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    for (;;) {
        sockaddr_in source{};
        socklen_t size = sizeof source;
        // An empty socket gives -1 and another turn. Nothing is sent again, so this returns only
        // once a datagram arrives.
        if (recvfrom(socket_, buffer_, sizeof buffer_, 0, reinterpret_cast<sockaddr*>(&source),
                     &size) > 0)
            return;
    }
}

long RawClient::EmptyReceive() {
    sockaddr_in source{};
    socklen_t size = sizeof source;
    return recvfrom(socket_, buffer_, sizeof buffer_, 0, reinterpret_cast<sockaddr*>(&source),
                    &size);
}

} // namespace bench
