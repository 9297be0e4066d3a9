/*
 * Runs one subcommand through the function pointers of a loaded client library and reports the
 * outcome as text or as JSON, one object per line. Command_Run opens the endpoint, hands over to
 * the function for the command and afterwards closes the endpoint if the build has a call for
 * that. The one-shot commands make a single library call and translate its result code into a
 * message and an exit status. A listen instead polls for pushed messages until it is interrupted
 * or reaches its time or count limit. Output holds the formatting they share.
 */
#include "commands.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "pushed_message.h"
#include "wire.h"

namespace tavrix::tools {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Pads to eight digits, so 0x1234 gives "0x00001234"; those ten characters and the terminator fit
// the buffer.
std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Keeps a reference to the arguments, not a copy, so it must not outlive them.
struct Output {
    const CliArguments& a;

    std::string Peer() const { return a.peerHost + ":" + std::to_string(a.peerPort); }

    // The start of a JSON object with the fields every result carries.
    std::string JsonHead(const char* event) const {
        // Leaves the object open: callers append further fields, each starting with a comma, and
        // Json adds the closing brace. `event` becomes the first key and is not escaped, so a read
        // starts {"command":"read".
        return std::string("{\"") + event + "\":" + Json_String(a.commandName) +
               ",\"build\":" + Json_String(Build_Name(a.build)) +
               ",\"peer\":" + Json_String(Peer());
    }

    void Json(const std::string& object) const {
        std::printf("%s}\n", object.c_str());
        // Flushed after each object so that a program reading through a pipe sees a listen event
        // when it happens, not when the buffer fills.
        std::fflush(stdout);
    }

    void Text(const std::string& text) const {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

    // Hands back the status it was given, so a caller can report and return in one statement. With
    // --json the reason appears on both streams: the plain line on standard error and an object
    // with "ok":false on standard output.
    int Fail(int status, const std::string& reason) const {
        std::fprintf(stderr, "tavrix: %s: %s\n", a.commandName.c_str(), reason.c_str());
        if (a.json) Json(JsonHead("command") + ",\"ok\":false,\"error\":" + Json_String(reason));
        return status;
    }

    // The wording about sends or time follows from the build alone; nothing is measured here.
    int NoAnswer(const char* what, const char* note = "") const {
        return Fail(EXIT_FAILED,
                    std::string("no answer from ") + Peer() + " to the " + what +
                        (a.build == Build::Threaded ? " after three sends" : " within one second") +
                        note);
    }
};

std::string BlockText(std::uint8_t area, std::uint32_t address, std::size_t length) {
    return "area " + std::to_string(area) + ", address " + Hex32(address) + ", " +
           std::to_string(length) + (length == 1 ? " byte" : " bytes");
}

int RunReg(const Output& out, const ClientApi& api) {
    const CliArguments& a = out.a;
    std::int32_t result = api.reg(a.value);
    if (result == -1) return out.NoAnswer("registration");
    // Both 1 and 2 count as success, so registering again is not an error; the text output tells
    // the two apart.
    if (result != 1 && result != 2)
        return out.Fail(EXIT_FAILED, "registration refused by the library (result " +
                                         std::to_string(result) + ")");
    if (a.json) {
        out.Json(out.JsonHead("command") + ",\"ok\":true,\"value\":" + std::to_string(a.value) +
                 ",\"result\":" + std::to_string(result));
    } else {
        out.Text("registered with " + out.Peer() + ": result " + std::to_string(result) +
                 (result == 1 ? " (new registration)\n" : " (already registered)\n"));
    }
    return EXIT_OK;
}

int RunRead(const Output& out, const ClientApi& api) {
    const CliArguments& a = out.a;
    Bytes data(a.length);
    std::uint8_t destination[MAX_DATAGRAM] = {};
    // The parameter is signed, so an address from 0x80000000 up is passed as a negative number
    // with the same bits: 0xfffffff0 goes in as -16.
    std::int32_t result =
        api.read(a.area, static_cast<std::int32_t>(a.address), a.length, destination);
    if (result == -1)
        return out.NoAnswer("read", " (the reference server does not answer a block outside "
                                    "the area)");
    // Only an exact match is accepted. If 16 bytes were asked for and the result is 8, the command
    // fails and prints none of the data, so a partial block is never shown as a complete one.
    if (result != a.length)
        return out.Fail(EXIT_FAILED, result == 0 ? "read refused by the library"
                                                 : "the answer names " + std::to_string(result) +
                                                       " bytes where " + std::to_string(a.length) +
                                                       " were asked for");
    data.assign(destination, destination + a.length);
    if (a.json) {
        out.Json(out.JsonHead("command") + ",\"ok\":true,\"area\":" + std::to_string(a.area) +
                 ",\"address\":" + std::to_string(a.address) + ",\"length\":" +
                 std::to_string(a.length) + ",\"data\":" + Json_String(Hex_Text(data)));
    } else {
        out.Text("read " + BlockText(a.area, a.address, a.length) + ":\n" +
                 Hex_Dump(data, a.address));
    }
    return EXIT_OK;
}

int RunWrite(const Output& out, const ClientApi& api) {
    const CliArguments& a = out.a;
    std::int32_t length = static_cast<std::int32_t>(a.data.size());
    std::int32_t status =
        api.write(a.area, a.data.data(), static_cast<std::int32_t>(a.address), length);
    if (status == -1) return out.NoAnswer("write");
    // Only -1 and 0 are failures. Another status is reported as it came with exit status 0, but
    // the text adds "(stored)" for 1 alone.
    if (status == 0)
        return out.Fail(EXIT_FAILED, "not stored: status 0 (the reference server's answer for a "
                                     "block outside the area)");
    if (a.json) {
        out.Json(out.JsonHead("command") + ",\"ok\":true,\"area\":" + std::to_string(a.area) +
                 ",\"address\":" + std::to_string(a.address) +
                 ",\"length\":" + std::to_string(length) + ",\"status\":" + std::to_string(status));
    } else {
        out.Text("wrote " + BlockText(a.area, a.address, a.data.size()) + ": status " +
                 std::to_string(status) + (status == 1 ? " (stored)\n" : "\n"));
    }
    return EXIT_OK;
}

int RunSend(const Output& out, const ClientApi& api) {
    const CliArguments& a = out.a;
    std::int32_t length = static_cast<std::int32_t>(a.data.size());
    std::int32_t result = api.transData(a.data.data(), length);
    // Result 0 is reported as a size refusal and anything else but 1 as a failed send. Unlike the
    // read and write commands, this one has no case for a missing answer, so success says only
    // that the message was sent.
    if (result == 0)
        return out.Fail(EXIT_FAILED, "refused by the " + std::string(Build_Name(a.build)) +
                                         " build: " + std::to_string(length) +
                                         " bytes are more than it sends in one data message");
    if (result != 1) return out.Fail(EXIT_FAILED, "the data message could not be sent");
    if (a.json) {
        out.Json(out.JsonHead("command") + ",\"ok\":true,\"length\":" + std::to_string(length));
    } else {
        out.Text("sent " + std::to_string(length) + " data bytes to " + out.Peer() + "\n");
    }
    return EXIT_OK;
}

// The direct build supplies no kind and no raw bytes, so both are left out of its JSON, while area
// and address are always given. For the threaded build, area and address appear only if the
// payload fits the write layout.
void PrintPushed(const Output& out, const PushedMessage& m, bool direct) {
    if (out.a.json) {
        std::string object = out.JsonHead("command") + ",\"event\":\"pushed\"";
        if (!direct) object += ",\"kind\":" + Json_String(PushedKind_Name(m.kind));
        if (direct || m.kind == PushedKind::Write || m.kind == PushedKind::WriteOrData)
            object +=
                ",\"area\":" + std::to_string(m.area) + ",\"address\":" + std::to_string(m.address);
        object += ",\"data\":" + Json_String(Hex_Text(m.data));
        if (!direct) object += ",\"raw\":" + Json_String(Hex_Text(m.raw));
        out.Json(object);
        return;
    }
    std::string text;
    if (direct) {
        text = "pushed: " + BlockText(m.area, m.address, m.data.size()) + "\n" +
               Hex_Dump(m.data, m.address);
    } else if (m.kind == PushedKind::Write) {
        text = "pushed write: " + BlockText(m.area, m.address, m.data.size()) + "\n" +
               Hex_Dump(m.data, m.address);
    } else if (m.kind == PushedKind::Data) {
        text = "pushed data: " + std::to_string(m.data.size()) + " bytes\n" + Hex_Dump(m.data, 0);
    } else {
        // Reached for a payload that fits both layouts or neither. The text then shows the raw
        // bytes instead of picking one reading; the JSON form of an ambiguous message carries the
        // write reading together with "raw".
        text = "pushed message (" + std::string(PushedKind_Name(m.kind)) + "), " +
               std::to_string(m.raw.size()) + " bytes as delivered:\n" + Hex_Dump(m.raw, 0);
    }
    out.Text(text);
}

// Takes one pushed message, if one waits.
bool TakePushed(const ClientApi& api, PushedMessage& m) {
    // Reused by every call, which is fine for the single listen loop: the bytes are copied into
    // `m` before returning. Two threads must not call this at once.
    static std::uint8_t buffer[MAX_DATAGRAM];
    if (api.build == Build::Threaded) {
        std::int32_t count = api.receiveThreaded(buffer);
        // Zero and negative results are both taken as nothing waiting, and `m` is left untouched.
        if (count <= 0) return false;
        m = PushedMessage_FromPayload(std::span<const std::uint8_t>(buffer, count));
        return true;
    }
    std::uint8_t area = 0;
    std::uint32_t address = 0;
    std::int32_t count = api.receiveDirect(&area, &address, buffer);
    if (count <= 0) return false;
    // Starting from a fresh message leaves the kind Unknown and `raw` empty, which is why
    // PrintPushed needs its `direct` flag.
    m = PushedMessage{};
    m.area = area;
    m.address = address;
    m.data.assign(buffer, buffer + count);
    return true;
}

int RunListen(const Output& out, const ClientApi& api, const std::atomic<bool>& interrupted) {
    const CliArguments& a = out.a;
    std::string port = a.localPort == 0 ? std::string("a port the system chose")
                                        : "local port " + std::to_string(a.localPort);
    char seconds[32];
    // %g drops trailing zeros, so 1500 ms reads "for 1.5 s" and 2000 ms "for 2 s". A listen
    // without a time limit ignores this text.
    std::snprintf(seconds, sizeof seconds, "for %g s", static_cast<double>(a.listenMs) / 1000);
    std::string until = a.listenMs < 0 ? std::string("until interrupted") : std::string(seconds);
    if (a.json) {
        // A "local_port" of 0 means the system chose the port; the number it chose is not
        // reported.
        out.Json(out.JsonHead("command") +
                 ",\"event\":\"listening\",\"local_port\":" + std::to_string(a.localPort));
    } else {
        out.Text("listening on " + port + " (" + Build_Name(a.build) + " build), " + until + "\n");
    }
    // The steady clock keeps the limit correct if the system time is changed meanwhile. Without a
    // limit this value is never consulted, because the loop tests the sign of listenMs first.
    auto end = SteadyClock::now() + std::chrono::milliseconds(a.listenMs < 0 ? 0 : a.listenMs);
    std::uint32_t received = 0;
    while (!interrupted.load()) {
        // Limits are tested before a message is taken, so with a count of 3 a fourth message is
        // left in the library. A time limit of 0 ends the loop before the first take.
        if (a.listenCount != 0 && received >= a.listenCount) break;
        if (a.listenMs >= 0 && SteadyClock::now() >= end) break;
        PushedMessage m;
        if (TakePushed(api, m)) {
            ++received;
            PrintPushed(out, m, a.build == Build::Direct);
            // Goes straight on to the next message, so a burst is drained without pauses; the
            // limits and the interrupt are still checked between messages. The 1 ms sleep applies
            // only when nothing waits and keeps the loop from occupying a processor.
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (a.json) {
        // Without a count the listen is "ok" even if nothing arrived, and being interrupted is no
        // failure in itself. With a count of 5 and 3 messages received, "ok" is false and the exit
        // status is EXIT_FAILED.
        out.Json(out.JsonHead("command") + ",\"event\":\"end\",\"ok\":" +
                 (a.listenCount == 0 || received >= a.listenCount ? "true" : "false") +
                 ",\"messages\":" + std::to_string(received));
    } else {
        out.Text(std::to_string(received) + (received == 1 ? " message" : " messages") +
                 " received\n");
    }
    if (a.listenCount != 0 && received < a.listenCount) {
        std::fprintf(stderr, "tavrix: listen: %u of %u messages arrived\n", received,
                     a.listenCount);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace

int Command_Run(const CliArguments& a, const ClientApi& api, const std::atomic<bool>& interrupted) {
    Output out{a};
    if (api.connect(a.peerHost.c_str(), a.peerPort, a.localPort) != 1)
        return out.Fail(EXIT_UNAVAILABLE, "cannot open a UDP endpoint on local port " +
                                              std::to_string(a.localPort) + " (in use?)");
    // Stands for Command::None, which runs nothing and so reports failure.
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
    case Command::Listen:
        status = RunListen(out, api, interrupted);
        break;
    case Command::None:
        break;
    }
    // Null for the direct build, whose binding looks up no such call. Where it exists it runs
    // whether the command succeeded or failed, and it has to come before main unloads the library.
    if (api.close != nullptr) api.close();
    return status;
}

} // namespace tavrix::tools
