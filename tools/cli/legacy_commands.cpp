// The commands through a legacy build (threaded, direct): the Mem_ calls.
#include <chrono>
#include <thread>

#include "commands.h"
#include "listening.h"
#include "local_port.h"
#include "wire.h"

namespace tavrix::tools {

namespace {

// What the legacy builds wait: the threaded build sends a request up to
// three times a second apart, the direct build once and waits a second.
std::string Within(Build build) {
    return build == Build::Threaded ? "after three sends" : "within one second";
}

int RunReg(const Output& out, const ClientApi& api) {
    std::int32_t result = api.reg(out.a.value);
    if (result == -1) return out.NoAnswer("registration", Within(api.build));
    if (result != 1 && result != 2)
        return out.Fail(EXIT_FAILED, "registration refused by the library (result " +
                                         std::to_string(result) + ")");
    return out.Registered(result);
}

int RunRead(const Output& out, const ClientApi& api) {
    const CliArguments& a = out.a;
    std::uint8_t destination[MAX_DATAGRAM] = {};
    std::int32_t result =
        api.read(a.area, static_cast<std::int32_t>(a.address), a.length, destination);
    if (result == -1) {
        std::string note;
        if (Read_CanLieOutside(a.address, a.length))
            note = NoAnswer_ReadNote(a.area, api.read(a.area, 0, 0, destination) == 0);
        return out.NoAnswer("read", Within(api.build), note);
    }
    if (result != a.length)
        return out.Fail(EXIT_FAILED, result == 0 ? "read refused by the library"
                                                 : "the answer names " + std::to_string(result) +
                                                       " bytes where " + std::to_string(a.length) +
                                                       " were asked for");
    return out.ReadBack(Bytes(destination, destination + a.length));
}

int RunWrite(const Output& out, const ClientApi& api) {
    const CliArguments& a = out.a;
    std::int32_t length = static_cast<std::int32_t>(a.data.size());
    std::int32_t status =
        api.write(a.area, a.data.data(), static_cast<std::int32_t>(a.address), length);
    if (status == -1) return out.NoAnswer("write", Within(api.build));
    if (status == 0)
        return out.Fail(EXIT_FAILED, "not stored: status 0 (the reference server's answer for a "
                                     "block outside the area)");
    return out.Written(status);
}

int RunSend(const Output& out, const ClientApi& api) {
    const CliArguments& a = out.a;
    std::int32_t length = static_cast<std::int32_t>(a.data.size());
    std::int32_t result = api.transData(a.data.data(), length);
    if (result == 0)
        return out.Fail(EXIT_FAILED, "refused by the " + std::string(Build_Name(a.build)) +
                                         " build: " + std::to_string(length) +
                                         " bytes are more than it sends in one data message");
    if (result != 1) return out.Fail(EXIT_FAILED, "the data message could not be sent");
    return out.Sent();
}

// Takes one pushed message, if one waits; the legacy builds cannot wait for
// one, so this looks once and pauses a millisecond when none waits.
bool TakePushed(const ClientApi& api, PushedMessage& m) {
    static std::uint8_t buffer[MAX_DATAGRAM];
    if (api.build == Build::Threaded) {
        std::int32_t count = api.receiveThreaded(buffer);
        if (count > 0) {
            m = PushedMessage_FromPayload(std::span<const std::uint8_t>(buffer, count));
            return true;
        }
    } else {
        std::uint8_t area = 0;
        std::uint32_t address = 0;
        std::int32_t count = api.receiveDirect(&area, &address, buffer);
        if (count > 0) {
            m = PushedMessage{};
            m.area = area;
            m.address = address;
            m.data.assign(buffer, buffer + count);
            return true;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
}

} // namespace

int Command_RunLegacy(const Output& out, const ClientApi& api,
                      const std::atomic<bool>& interrupted) {
    const CliArguments& a = out.a;
    if (api.connect(a.peerHost.c_str(), a.peerPort, a.localPort) != 1)
        return out.Fail(EXIT_UNAVAILABLE, "cannot open a UDP endpoint on local port " +
                                              std::to_string(a.localPort) + " (in use?)");
    int status = EXIT_FAILED;
    switch (a.command) {
    case Command::Reg:
        status = RunReg(out, api);
        break;
    case Command::Read:
        status = RunRead(out, api);
        break;
    case Command::Write:
        status = RunWrite(out, api);
        break;
    case Command::Send:
        status = RunSend(out, api);
        break;
    case Command::Listen: {
        std::uint16_t found = LocalPort_OfUdpSocket();
        status = Listen_Run(
            out, found != 0 ? found : a.localPort,
            [&api](PushedMessage& m, std::int32_t) { return TakePushed(api, m); }, interrupted);
        break;
    }
    case Command::None:
        break;
    }
    if (api.close != nullptr) api.close();
    return status;
}

} // namespace tavrix::tools
