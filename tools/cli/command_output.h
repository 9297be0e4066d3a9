// What a command prints, whichever build ran it: the result on standard
// output (text, or one JSON object a line) and a one-line reason on standard
// error for a failure.
#pragma once

#include <cstdint>
#include <string>

#include "byte_text.h"
#include "cli_arguments.h"
#include "pushed_message.h"

namespace tavrix::tools {

struct Output {
    const CliArguments& a;

    std::string Peer() const; // HOST:PORT

    // The start of a JSON object with the fields every result carries.
    std::string JsonHead() const;
    void Json(const std::string& object) const; // closes the object, one line
    void Text(const std::string& text) const;

    // Prints the reason (and, with --json, a result with "ok":false).
    // Returns `status`.
    int Fail(int status, const std::string& reason) const;

    // No answer from the server to `what` (the registration, the read, the
    // write) `within` its limit, followed by `note`.
    int NoAnswer(const std::string& what, const std::string& within,
                 const std::string& note = "") const;

    // The successful results of the commands.
    int Registered(std::int32_t result) const;
    int ReadBack(const Bytes& data) const;
    int Written(std::int32_t status) const; // status 1 or above
    int Sent() const;
    void Listening(std::uint16_t localPort) const;
    void Pushed(const PushedMessage& m) const;
    int ListenEnded(std::uint32_t received) const;
};

// What a read with no answer adds to the reason, for a block that is not the
// empty one at address 0: whether the server answered that empty read of the
// same area (`probeAnswered`), which lies in every area. Only then is the
// area's end a likely cause: the reference server leaves a read of a block
// outside the area unanswered, and so does a server that is not answering.
std::string NoAnswer_ReadNote(std::uint8_t area, bool probeAnswered);

// True when a read of `length` bytes at `address` can lie outside an area:
// all but the empty block at address 0.
bool Read_CanLieOutside(std::uint32_t address, std::uint16_t length);

} // namespace tavrix::tools
