// The command line of the tavrix program: global options, one subcommand and
// its operands, all validated before anything is loaded or sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_text.h"
#include "client_binding.h"

namespace tavrix::tools {

enum class Command { None, Reg, Read, Write, Send, Listen };

struct CliArguments {
    Build build = Build::Threaded;
    std::string library; // empty: the build's default path
    std::string peerHost;
    std::uint16_t peerPort = 0;
    std::uint16_t localPort = 0;
    std::int32_t timeLimitMs = 0; // session build; 0 the session's default
    bool json = false;
    bool help = false;
    Command command = Command::None;
    std::string commandName;

    // Operands of the command.
    std::uint8_t value = 0; // reg
    std::uint8_t area = 0;  // read, write
    std::uint32_t address = 0;
    std::uint16_t length = 0;      // read
    Bytes data;                    // write, send
    std::int64_t listenMs = -1;    // listen --seconds; -1 until interrupted
    std::uint32_t listenCount = 0; // listen --count; 0 no limit
};

struct ParsedCli {
    CliArguments arguments;
    std::string error; // empty when the command line was good
};

ParsedCli Cli_Parse(int argc, const char* const* argv);

// The help text of a command, or the overall help for Command::None.
std::string Cli_Help(Command command);

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;      // no answer, refused, not stored
inline constexpr int EXIT_USAGE = 2;       // bad command line
inline constexpr int EXIT_UNAVAILABLE = 3; // library not loadable, endpoint not opened

} // namespace tavrix::tools
