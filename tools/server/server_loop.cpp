/*
 * Runs the server on one thread around a non-blocking UDP socket. Each round sends the delayed
 * datagrams that are due, waits briefly for input, then drains the socket, passing each datagram
 * through the fault injector and HandleDatagram. The results are sent at once or queued in `late`
 * when a delay is set. Memory, clients and the queue are local to Server_Run, so they need no
 * locks; only the stop flag is shared with the outside.
 */
#include "server_loop.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include "fault_injection.h"
#include "message_handling.h"
#include "message_text.h"
#include "server_socket.h"
#include "wire.h"

namespace tavrix::server {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int STOP_CHECK_MS = 50;
// Delayed datagrams held at most; beyond that a flood would only grow memory.
constexpr std::size_t MAX_LATE_DATAGRAMS = 65536;
// Large enough for any UDP datagram, so an oversized one is seen whole.
constexpr std::size_t RECEIVE_BYTES = 65536;

class Log {
  public:
    // Without verbose the file is null, and Line returns before it formats anything.
    Log(std::FILE* file, bool verbose) : file_(verbose ? file : nullptr) {}

    void Line(const char* what, const ClientAddress& peer, std::span<const std::uint8_t> bytes,
              const std::string& note = {}) const {
        if (file_ == nullptr) return;
        double seconds = std::chrono::duration<double>(SteadyClock::now() - start_).count();
        std::string text = Message_Describe(bytes);
        std::fprintf(file_, "%9.3f %-4s %-21s %s%s%s\n", seconds, what,
                     ClientAddress_Text(peer).c_str(), text.c_str(), note.empty() ? "" : ": ",
                     note.c_str());
        std::fflush(file_);
    }

  private:
    std::FILE* file_;
    SteadyClock::time_point start_ = SteadyClock::now();
};

struct Scheduled {
    SteadyClock::time_point due;
    Outgoing datagram;
};

// A failed send is logged and not retried.
void SendNow(const ServerSocket& socket, const Log& log, const Outgoing& out) {
    bool sent = socket.Send(out.to, out.bytes);
    log.Line("out", out.to, out.bytes, sent ? std::string() : "send failed");
}

} // namespace

bool Server_Run(const ServerOptions& options, const std::atomic<bool>& stop,
                const ReadyHandler& onReady, std::FILE* log, std::string& error) {
    ServerSocket socket;
    if (!socket.Open(options.address, options.port, error)) return false;
    // Called after the bind, so a requested port 0 is reported as the port the system chose.
    // Datagrams that arrive from here on wait in the socket's buffer until the loop reads them.
    if (onReady) onReady(socket.Bound());

    Log logger(log, options.verbose);
    ServerState state(options.areaBytes);
    FaultInjector faults(options.dropPerMillion, options.seed);
    const auto delay = std::chrono::milliseconds(options.delayMs);
    std::deque<Scheduled> late; // in due order: every entry waits the same delay
    std::vector<std::uint8_t> buffer(RECEIVE_BYTES);

    while (!stop.load()) {
        auto now = SteadyClock::now();
        while (!late.empty() && late.front().due <= now) {
            SendNow(socket, logger, late.front().datagram);
            late.pop_front();
        }
        int timeout = STOP_CHECK_MS;
        if (!late.empty()) {
            // Rounded up so that the wait does not end just before the datagram is due: 0.4 ms
            // left gives 1, not 0, which would make the loop spin. With 120 ms left the clamp
            // gives 50, so the stop flag is still looked at.
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(late.front().due - now);
            timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, STOP_CHECK_MS));
        }
        if (!socket.WaitReadable(timeout)) continue;

        ClientAddress from{};
        long size;
        // Size 0 is a real, empty datagram; only a negative result means there is nothing more to
        // read.
        while ((size = socket.Receive(buffer, from)) >= 0) {
            std::span<const std::uint8_t> datagram(
                buffer.data(),
                std::min<std::size_t>(static_cast<std::size_t>(size), buffer.size()));
            if (static_cast<std::size_t>(size) > buffer.size()) {
                logger.Line("drop", from, datagram, "oversized");
                continue;
            }
            // Decided before HandleDatagram, so a dropped datagram changes neither memory nor the
            // client set, as if it had been lost on the way.
            if (faults.DropNext()) {
                logger.Line("drop", from, datagram, "fault injection");
                continue;
            }
            Handled handled = HandleDatagram(state, from, datagram);
            if (handled.dropReason.empty()) {
                logger.Line("in", from, datagram);
            } else {
                logger.Line("drop", from, datagram, handled.dropReason);
            }
            for (Outgoing& out : handled.out) {
                if (options.delayMs == 0) {
                    SendNow(socket, logger, out);
                } else if (late.size() < MAX_LATE_DATAGRAMS) {
                    // The delay is constant and the steady clock never goes back, so appending
                    // keeps the queue in due order and checking its front is enough.
                    late.push_back({SteadyClock::now() + delay, std::move(out)});
                } else {
                    logger.Line("drop", out.to, out.bytes, "too many delayed datagrams");
                }
            }
        }
    }
    // Datagrams still waiting in `late` are discarded here without being sent.
    return true;
}

} // namespace tavrix::server
