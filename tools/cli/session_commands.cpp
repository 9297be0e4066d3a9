// The commands through the session build: one session opened for the command,
// its Tavrix_ calls, and every negative result in Tavrix_ResultText's words.
#include <cstring>

#include "commands.h"
#include "listening.h"
#include "tavrix_session.h"

namespace tavrix::tools {

namespace {

// A session opened without options waits 1000 ms per send and sends three
// times; a time limit of 0 takes that whole.
constexpr std::int32_t SESSION_DEFAULT_LIMIT_MS = 3000;

struct Session {
    const Output& out;
    const SessionCalls& calls;
    std::int32_t handle;

    // "Tavrix_Read: timeout: no answer within the time limit"
    std::string Says(const char* call, std::int32_t result) const {
        return std::string(call) + ": " + calls.resultText(result);
    }

    std::string Within(const char* call, std::int32_t result) const {
        std::int32_t limit = out.a.timeLimitMs != 0 ? out.a.timeLimitMs : SESSION_DEFAULT_LIMIT_MS;
        return "within " + std::to_string(limit) + " ms (" + Says(call, result) + ")";
    }

    int Refused(const char* call, std::int32_t result) const {
        return out.Fail(EXIT_FAILED, Says(call, result));
    }
};

int RunReg(const Session& s) {
    const CliArguments& a = s.out.a;
    std::int32_t result = s.calls.reg(s.handle, a.value, a.timeLimitMs);
    if (result == TAVRIX_TIMEOUT)
        return s.out.NoAnswer("registration", s.Within("Tavrix_Register", result));
    if (result < 0) return s.Refused("Tavrix_Register", result);
    return s.out.Registered(result);
}

int RunRead(const Session& s) {
    const CliArguments& a = s.out.a;
    std::uint8_t destination[TAVRIX_MAX_BLOCK] = {};
    std::int32_t result =
        s.calls.read(s.handle, a.area, a.address, a.length, destination, a.timeLimitMs);
    if (result == TAVRIX_TIMEOUT) {
        std::string note;
        if (Read_CanLieOutside(a.address, a.length))
            note = NoAnswer_ReadNote(
                a.area, s.calls.read(s.handle, a.area, 0, 0, destination, a.timeLimitMs) == 0);
        return s.out.NoAnswer("read", s.Within("Tavrix_Read", result), note);
    }
    if (result < 0) return s.Refused("Tavrix_Read", result);
    return s.out.ReadBack(Bytes(destination, destination + result));
}

int RunWrite(const Session& s) {
    const CliArguments& a = s.out.a;
    std::int32_t status =
        s.calls.write(s.handle, a.area, a.address, static_cast<std::int32_t>(a.data.size()),
                      a.data.data(), a.timeLimitMs);
    if (status == TAVRIX_TIMEOUT) return s.out.NoAnswer("write", s.Within("Tavrix_Write", status));
    if (status < 0) return s.Refused("Tavrix_Write", status);
    if (status == 0)
        return s.out.Fail(EXIT_FAILED, "not stored: status 0 (the reference server's answer for "
                                       "a block outside the area)");
    return s.out.Written(status);
}

int RunSend(const Session& s) {
    const CliArguments& a = s.out.a;
    std::int32_t result =
        s.calls.send(s.handle, a.data.data(), static_cast<std::int32_t>(a.data.size()));
    if (result < 0) return s.Refused("Tavrix_Send", result);
    return s.out.Sent();
}

bool TakePushed(const Session& s, PushedMessage& m, std::int32_t waitMs) {
    static std::uint8_t buffer[TAVRIX_MAX_PAYLOAD];
    TavrixPushed pushed;
    std::memset(&pushed, 0, sizeof pushed);
    pushed.size = sizeof pushed;
    std::int32_t length = s.calls.receive(s.handle, &pushed, buffer, sizeof buffer, waitMs);
    if (length < 0) return false;
    m = PushedMessage{};
    m.kind = pushed.kind == TAVRIX_PUSHED_WRITE ? PushedKind::Write : PushedKind::Data;
    m.area = static_cast<std::uint8_t>(pushed.area);
    m.address = pushed.address;
    m.data.assign(buffer, buffer + length);
    m.dropped = pushed.dropped;
    return true;
}

} // namespace

int Command_RunSession(const Output& out, const ClientApi& api,
                       const std::atomic<bool>& interrupted) {
    const CliArguments& a = out.a;
    const SessionCalls& calls = api.session;
    std::int32_t handle = calls.open(a.peerHost.c_str(), a.peerPort, a.localPort, nullptr);
    if (handle < 0)
        return out.Fail(EXIT_UNAVAILABLE,
                        "cannot open a UDP endpoint on local port " + std::to_string(a.localPort) +
                            " (in use?): Tavrix_Open: " + calls.resultText(handle));
    Session s{out, calls, handle};
    int status = EXIT_FAILED;
    switch (a.command) {
    case Command::Reg:
        status = RunReg(s);
        break;
    case Command::Read:
        status = RunRead(s);
        break;
    case Command::Write:
        status = RunWrite(s);
        break;
    case Command::Send:
        status = RunSend(s);
        break;
    case Command::Listen: {
        std::int32_t port = calls.localPort(handle);
        status = Listen_Run(
            out, static_cast<std::uint16_t>(port > 0 ? port : 0),
            [&s](PushedMessage& m, std::int32_t waitMs) { return TakePushed(s, m, waitMs); },
            interrupted);
        break;
    }
    case Command::None:
        break;
    }
    calls.close(handle);
    return status;
}

} // namespace tavrix::tools
