/*
 * Gives tests a UDP peer whose answers they script, along with probes of what the system's
 * loopback can do and small byte helpers. The peer's thread records each datagram under mutex_,
 * then runs a copy of the current responder without the lock. Readers on other threads wait until
 * responding_ is false again, so a test that sees a datagram also sees what its responder did,
 * unless that takes longer than the wait allows. The probes and FreePort use short-lived sockets
 * of their own, each between a Sockets_Start and a Sockets_Cleanup.
 */
#include "scripted_peer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace tavrix::test {
namespace {

constexpr std::uint8_t LOOPBACK[4] = {127, 0, 0, 1};

// Set on a peer's own thread, whose responder may read the peer.
thread_local bool onPeerThread = false;

// How long a reader waits for a responder at most, far beyond any reply.
constexpr auto RESPONDER_BOUND = std::chrono::seconds(10);

} // namespace

// Takes "::1" or four dotted numbers; a host name or another IPv6 text ends the process.
platform::SocketAddress LoopbackAddress(const char* text, std::uint16_t port) {
    platform::SocketAddress address{};
    address.port = port;
    if (std::strcmp(text, "::1") == 0) {
        address.family = platform::AddressFamily::IPv6;
        address.bytes[15] = 1;
        return address;
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) std::abort();
    address.bytes[0] = static_cast<std::uint8_t>(a);
    address.bytes[1] = static_cast<std::uint8_t>(b);
    address.bytes[2] = static_cast<std::uint8_t>(c);
    address.bytes[3] = static_cast<std::uint8_t>(d);
    return address;
}

ScriptedPeer::ScriptedPeer(const char* address, std::uint16_t port) : addressText_(address) {
    platform::Sockets_Start();
    platform::SocketAddress local = LoopbackAddress(address, port);
    loopback_ = local.family == platform::AddressFamily::IPv6 ? LoopbackAddress("::1", 0)
                                                              : LoopbackAddress("127.0.0.1", 0);
    socket_ = platform::Socket_CreateUdpOf(local.family);
    if (socket_ < 0 || platform::Socket_BindAddress(socket_, local) != 0) std::abort();
    platform::Socket_SetBufferSizes(socket_, 1 << 20, 1 << 20);
    platform::Socket_SetNonBlocking(socket_);
    // Read back after the bind, since a requested port of 0 lets the system choose.
    port_ = platform::Socket_LocalPort(socket_);
    thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
    stop_ = true;
    // A responder under way is finished first; the socket has to stay open until then, as it may
    // still send.
    thread_.join();
    platform::Socket_Close(socket_);
    platform::Sockets_Cleanup();
}

// Takes effect with the next datagram taken in; a responder already running goes on as its own
// copy.
void ScriptedPeer::SetResponder(Responder responder) {
    std::lock_guard<std::mutex> hold(mutex_);
    responder_ = std::move(responder);
}

void ScriptedPeer::SendTo(std::uint16_t port, const Bytes& bytes) {
    // The socket is non-blocking and sends from several threads (the
    // responder, the test): a send the system refuses for the moment (wine
    // does while another send on the socket is under way) is tried again.
    auto deadline = Clock::now() + std::chrono::seconds(1);
    platform::SocketAddress to = loopback_;
    to.port = port;
    // Given up after a second without a word to the caller; the datagram is then lost, as UDP
    // allows.
    while (platform::Socket_SendToAddress(socket_, bytes.data(),
                                          static_cast<std::int32_t>(bytes.size()), to) < 0 &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Expects `hold` to own mutex_; the wait lets go of it so that Run can clear responding_. On a
// peer's thread it returns at once, because a responder reading its own peer would wait for itself
// until the bound ran out.
void ScriptedPeer::AwaitResponder(std::unique_lock<std::mutex>& hold) const {
    if (!onPeerThread) arrived_.wait_for(hold, RESPONDER_BOUND, [&] { return !responding_; });
}

std::vector<Datagram> ScriptedPeer::Received() const {
    std::unique_lock<std::mutex> hold(mutex_);
    AwaitResponder(hold);
    return received_;
}

std::size_t ScriptedPeer::Count() const {
    std::unique_lock<std::mutex> hold(mutex_);
    AwaitResponder(hold);
    return received_.size();
}

bool ScriptedPeer::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(mutex_);
    // True as soon as enough datagrams are in and the latest one's responder is done, at once if
    // that already holds; false when the timeout passes first.
    return arrived_.wait_for(
        hold, timeout, [&] { return received_.size() >= count && (onPeerThread || !responding_); });
}

void ScriptedPeer::Run() {
    onPeerThread = true;
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
        platform::SocketAddress source{};
        std::int32_t n = platform::Socket_ReceiveFromAddress(
            socket_, buffer.data(), static_cast<std::int32_t>(buffer.size()), source);
        if (n < 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        // Stamped before the responder runs, so a slow responder doesn't shift its own datagram's
        // time. Later datagrams wait in the socket's buffer meanwhile, and their stamps show when
        // they were taken out.
        Datagram datagram{Bytes(buffer.begin(), buffer.begin() + n), Clock::now(), source.port,
                          source};
        Responder responder;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            received_.push_back(datagram);
            responder = responder_;
            // Set under the same lock as the new entry, so no reader finds the datagram without
            // also finding its responder pending.
            responding_ = static_cast<bool>(responder);
        }
        if (responder) {
            // Called without the lock, since it may call Count, Received or SetResponder, which
            // take mutex_ themselves.
            responder(datagram, *this);
            std::lock_guard<std::mutex> hold(mutex_);
            responding_ = false;
        }
        arrived_.notify_all();
    }
}

std::uint16_t LocalPortOf(std::int32_t endpoint) {
    return platform::Socket_LocalPort(endpoint);
}

// The system hands out ports for port 0 from its ephemeral range (32768 up on
// Linux, 49152 up on Windows), so a port found that way can go to another
// test's bind of port 0 before it is used. FreePort picks below that range, at
// random so that tests running side by side pick apart, and checks that the
// port binds; only when none does is it a port the system chose.
std::uint16_t FreePort() {
    static std::mutex pickLock;
    static std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> range(20000, 32767);
    std::uint8_t any[4] = {0, 0, 0, 0};
    std::uint16_t port = 0;
    platform::Sockets_Start();
    for (int attempt = 0; attempt < 100 && port == 0; ++attempt) {
        std::uint16_t candidate;
        {
            // The generator is shared by all callers and is not safe to use from two threads at
            // once.
            std::lock_guard<std::mutex> hold(pickLock);
            candidate = static_cast<std::uint16_t>(range(pick));
        }
        platform::SocketHandle socket = platform::Socket_CreateUdp();
        if (socket < 0) break;
        if (platform::Socket_Bind(socket, any, candidate) == 0) port = candidate;
        platform::Socket_Close(socket);
    }
    if (port == 0) {
        platform::SocketHandle socket = platform::Socket_CreateUdp();
        platform::Socket_Bind(socket, any, 0);
        port = platform::Socket_LocalPort(socket);
        platform::Socket_Close(socket);
    }
    platform::Sockets_Cleanup();
    return port;
}

bool ForeignSourceIsSeen() {
    static const bool seen = [] {
        constexpr std::uint8_t FOREIGN[4] = {127, 0, 0, 2};
        platform::Sockets_Start();
        platform::SocketHandle receiver = platform::Socket_CreateUdp();
        platform::SocketHandle sender = platform::Socket_CreateUdp();
        bool result = false;
        if (receiver >= 0 && sender >= 0 && platform::Socket_Bind(receiver, LOOPBACK, 0) == 0 &&
            platform::Socket_Bind(sender, FOREIGN, 0) == 0) {
            platform::Socket_SetNonBlocking(receiver);
            std::uint8_t probe[1] = {0};
            platform::Socket_SendTo(sender, probe, 1, LOOPBACK,
                                    platform::Socket_LocalPort(receiver));
            auto deadline = Clock::now() + std::chrono::seconds(2);
            std::uint8_t source[4] = {};
            while (Clock::now() < deadline) {
                if (platform::Socket_ReceiveFrom(receiver, probe, 1, source, nullptr) == 1) {
                    result = source[3] == FOREIGN[3];
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (sender >= 0) platform::Socket_Close(sender);
        if (receiver >= 0) platform::Socket_Close(receiver);
        platform::Sockets_Cleanup();
        return result;
    }();
    return seen;
}

bool Ipv6LoopbackWorks() {
    // Being able to create and bind the sockets is not enough: a datagram has to arrive over ::1
    // within two seconds. Remembered like the probe above.
    static const bool works = [] {
        platform::Sockets_Start();
        platform::SocketHandle receiver =
            platform::Socket_CreateUdpOf(platform::AddressFamily::IPv6);
        platform::SocketHandle sender = platform::Socket_CreateUdpOf(platform::AddressFamily::IPv6);
        platform::SocketAddress loopback = LoopbackAddress("::1", 0);
        bool result = false;
        if (receiver >= 0 && sender >= 0 && platform::Socket_BindAddress(receiver, loopback) == 0 &&
            platform::Socket_BindAddress(sender, loopback) == 0) {
            platform::Socket_SetNonBlocking(receiver);
            std::uint8_t probe[1] = {6};
            platform::SocketAddress to = loopback;
            to.port = platform::Socket_LocalPort(receiver);
            platform::Socket_SendToAddress(sender, probe, 1, to);
            auto deadline = Clock::now() + std::chrono::seconds(2);
            platform::SocketAddress source{};
            while (Clock::now() < deadline) {
                if (platform::Socket_ReceiveFromAddress(receiver, probe, 1, source) == 1) {
                    result = source.family == platform::AddressFamily::IPv6;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (sender >= 0) platform::Socket_Close(sender);
        if (receiver >= 0) platform::Socket_Close(receiver);
        platform::Sockets_Cleanup();
        return result;
    }();
    return works;
}

// Counts up from `first` and wraps after 255: Pattern(3, 254) is 254, 255, 0.
Bytes Pattern(std::size_t count, std::uint8_t first) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Takes `a` by value, so the left operand stays unchanged and a chain of sums can go on growing
// one buffer.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace tavrix::test
