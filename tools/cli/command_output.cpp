#include "command_output.h"

#include <cstdio>

#include "number_text.h"

namespace tavrix::tools {

namespace {

std::string BlockText(std::uint8_t area, std::uint32_t address, std::size_t length) {
    return "area " + std::to_string(area) + ", address " + Number_Hex32(address) + ", " +
           std::to_string(length) + (length == 1 ? " byte" : " bytes");
}

} // namespace

std::string Output::Peer() const {
    return a.peerHost + ":" + std::to_string(a.peerPort);
}

std::string Output::JsonHead() const {
    return "{\"command\":" + Json_String(a.commandName) +
           ",\"build\":" + Json_String(Build_Name(a.build)) + ",\"peer\":" + Json_String(Peer());
}

void Output::Json(const std::string& object) const {
    std::printf("%s}\n", object.c_str());
    std::fflush(stdout);
}

void Output::Text(const std::string& text) const {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

int Output::Fail(int status, const std::string& reason) const {
    std::fprintf(stderr, "tavrix: %s: %s\n", a.commandName.c_str(), reason.c_str());
    if (a.json) Json(JsonHead() + ",\"ok\":false,\"error\":" + Json_String(reason));
    return status;
}

int Output::NoAnswer(const std::string& what, const std::string& within,
                     const std::string& note) const {
    return Fail(EXIT_FAILED, "no answer from " + Peer() + " to the " + what + " " + within + note);
}

int Output::Registered(std::int32_t result) const {
    if (a.json) {
        Json(JsonHead() + ",\"ok\":true,\"value\":" + std::to_string(a.value) +
             ",\"result\":" + std::to_string(result));
    } else {
        Text("registered with " + Peer() + ": result " + std::to_string(result) +
             (result == 1 ? " (new registration)\n" : " (already registered)\n"));
    }
    return EXIT_OK;
}

int Output::ReadBack(const Bytes& data) const {
    if (a.json) {
        Json(JsonHead() + ",\"ok\":true,\"area\":" + std::to_string(a.area) + ",\"address\":" +
             std::to_string(a.address) + ",\"length\":" + std::to_string(a.length) +
             ",\"data\":" + Json_String(Hex_Text(data)));
    } else {
        Text("read " + BlockText(a.area, a.address, a.length) + ":\n" + Hex_Dump(data, a.address));
    }
    return EXIT_OK;
}

int Output::Written(std::int32_t status) const {
    if (a.json) {
        Json(JsonHead() + ",\"ok\":true,\"area\":" + std::to_string(a.area) + ",\"address\":" +
             std::to_string(a.address) + ",\"length\":" + std::to_string(a.data.size()) +
             ",\"status\":" + std::to_string(status));
    } else {
        Text("wrote " + BlockText(a.area, a.address, a.data.size()) + ": status " +
             std::to_string(status) + (status == 1 ? " (stored)\n" : "\n"));
    }
    return EXIT_OK;
}

int Output::Sent() const {
    if (a.json) {
        Json(JsonHead() + ",\"ok\":true,\"length\":" + std::to_string(a.data.size()));
    } else {
        Text("sent " + std::to_string(a.data.size()) + " data bytes to " + Peer() + "\n");
    }
    return EXIT_OK;
}

void Output::Listening(std::uint16_t localPort) const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "for %g s", static_cast<double>(a.listenMs) / 1000);
    std::string until = a.listenMs < 0 ? std::string("until interrupted") : std::string(seconds);
    if (a.json) {
        Json(JsonHead() + ",\"event\":\"listening\",\"local_port\":" + std::to_string(localPort));
    } else {
        std::string chosen = a.localPort == 0 ? " (the system chose it)" : "";
        Text("listening on local port " + std::to_string(localPort) + chosen + " (" +
             Build_Name(a.build) + " build), " + until + "\n");
    }
}

void Output::Pushed(const PushedMessage& m) const {
    bool direct = a.build == Build::Direct;
    bool threaded = a.build == Build::Threaded;
    if (a.json) {
        std::string object = JsonHead() + ",\"event\":\"pushed\"";
        if (!direct) object += ",\"kind\":" + Json_String(PushedKind_Name(m.kind));
        if (direct || m.kind == PushedKind::Write || m.kind == PushedKind::WriteOrData)
            object +=
                ",\"area\":" + std::to_string(m.area) + ",\"address\":" + std::to_string(m.address);
        object += ",\"data\":" + Json_String(Hex_Text(m.data));
        if (threaded) object += ",\"raw\":" + Json_String(Hex_Text(m.raw));
        if (a.build == Build::Session) object += ",\"dropped\":" + std::to_string(m.dropped);
        Json(object);
        return;
    }
    std::string text;
    if (m.dropped > 0)
        text =
            std::to_string(m.dropped) + " pushed messages dropped before this one (full queue)\n";
    if (direct) {
        text += "pushed: " + BlockText(m.area, m.address, m.data.size()) + "\n" +
                Hex_Dump(m.data, m.address);
    } else if (m.kind == PushedKind::Write) {
        text += "pushed write: " + BlockText(m.area, m.address, m.data.size()) + "\n" +
                Hex_Dump(m.data, m.address);
    } else if (m.kind == PushedKind::Data) {
        text += "pushed data: " + std::to_string(m.data.size()) + " bytes\n" + Hex_Dump(m.data, 0);
    } else {
        text += "pushed message (" + std::string(PushedKind_Name(m.kind)) + "), " +
                std::to_string(m.raw.size()) + " bytes as delivered:\n" + Hex_Dump(m.raw, 0);
    }
    Text(text);
}

int Output::ListenEnded(std::uint32_t received) const {
    bool enough = a.listenCount == 0 || received >= a.listenCount;
    if (a.json) {
        Json(JsonHead() + ",\"event\":\"end\",\"ok\":" + (enough ? "true" : "false") +
             ",\"messages\":" + std::to_string(received));
    } else {
        Text(std::to_string(received) + (received == 1 ? " message" : " messages") + " received\n");
    }
    if (!enough) {
        std::fprintf(stderr, "tavrix: listen: %u of %u messages arrived\n", received,
                     a.listenCount);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

bool Read_CanLieOutside(std::uint32_t address, std::uint16_t length) {
    return address != 0 || length != 0;
}

std::string NoAnswer_ReadNote(std::uint8_t area, bool probeAnswered) {
    std::string probe = "a read of 0 bytes at address 0 of area " + std::to_string(area) +
                        ", which lies in every area";
    if (probeAnswered)
        return "; " + probe +
               ", was answered: the block may lie outside the area (the reference server "
               "does not answer a read of a block outside the area)";
    return "; nor to " + probe + ": the server is not answering reads";
}

} // namespace tavrix::tools
