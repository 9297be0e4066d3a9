#include "cli_arguments.h"

#include <fstream>
#include <iterator>

#include "address_text.h"
#include "number_text.h"
#include "option_text.h"
#include "wire.h"

namespace tavrix::tools {

namespace {

constexpr const char* GLOBAL_OPTIONS =
    "global options:\n"
    "  --peer HOST:PORT       the server: dotted-quad IPv4 address and UDP port (required)\n"
    "  --local-port N         local UDP port to bind, 0 lets the system choose (default 0);\n"
    "                         the server knows a registered client by address and port\n"
    "  --build threaded|direct|session  which build of the library to load (default\n"
    "                         threaded)\n"
    "  --library PATH         the library file to load (default: that build's library in\n"
    "                         the build tree of this program)\n"
    "  --time-limit MS        session build: each request's time limit, 1 to 600000 ms\n"
    "                         (default: the session's own, three sends 1 s apart)\n"
    "  --json                 one JSON object per result or message instead of text\n"
    "  --help, -h             help; after a command, that command's help\n";

constexpr std::uint64_t MAX_TIME_LIMIT_MS = 600000;

constexpr const char* EXIT_STATUSES =
    "exit status: 0 success; 1 no answer in time, refused, or not stored; 2 bad command\n"
    "line; 3 the library could not be loaded or the local port could not be opened.\n"
    "Every failure prints one line on standard error.\n";

// `operands` is the exact number Cli_Parse demands, options not counted. `usage` also goes into
// the error for a wrong number, `summary` into the command list, and `text` into the command's own
// help.
struct CommandInfo {
    Command command;
    const char* name;
    int operands;
    const char* usage;
    const char* summary;
    const char* text;
};

const CommandInfo COMMANDS[] = {
    {Command::Reg, "reg", 1, "reg VALUE", "register this address and local port",
     "Registers with the server, which then pushes writes and data messages of other\n"
     "clients to this client's address and local port. VALUE: 0 to 255.\n"
     "Prints the server's result: 1 new registration, 2 already registered.\n"},
    {Command::Read, "read", 3, "read AREA ADDR LEN", "read a block, shown as a hex dump",
     "Reads LEN bytes (0 to 7992) at address ADDR of area AREA and prints them as a\n"
     "hex dump whose offsets are the addresses. AREA: 0 to 255; ADDR: 0 to 4294967295,\n"
     "decimal or 0x hex. The reference server does not answer a block outside the\n"
     "area, which shows as no answer (exit status 1). After no answer, tavrix reads 0\n"
     "bytes at address 0 of the same area, which lies in every area, and says whether\n"
     "that was answered: only then may the block lie outside the area.\n"},
    {Command::Write, "write", 3, "write AREA ADDR HEXDATA|@FILE", "write a block",
     "Writes a block at address ADDR of area AREA: the bytes given as hex digits\n"
     "(pairs, optionally separated by blanks, ':' or '-'), or the contents of FILE.\n"
     "At most 7992 bytes. Prints the server's status; status 0 (the reference\n"
     "server's answer for a block outside the area) is exit status 1.\n"},
    {Command::Send, "send", 1, "send HEXDATA|@FILE", "send a data message",
     "Sends a data message, which the server forwards to every other registered\n"
     "client if this client is registered. Not answered. At most 7996 bytes with the\n"
     "threaded build, 7997 with the direct and the session build.\n"},
    {Command::Listen, "listen", 0, "listen [--seconds N] [--count N]",
     "print pushed messages as they arrive",
     "Prints the messages the server pushes as they arrive, until interrupted\n"
     "(Ctrl-C), for N seconds (--seconds, fractions allowed), or until N messages\n"
     "arrived (--count; exit status 1 when fewer came in time). The first line names\n"
     "the local port listened on, the one the system chose for --local-port 0.\n"
     "Register the same local port first (reg) so that the server pushes to it.\n"
     "With the threaded build a pushed write and a pushed data message differ only\n"
     "in their length fields; the direct build shows a data message as area 0,\n"
     "address 0, and a pushed message without data bytes not at all; the session\n"
     "build tells the two apart and counts the messages its full queue dropped.\n"},
};

// Matches the whole name, case included. The pointer leads into the static table, so nobody frees
// it.
const CommandInfo* FindCommand(const std::string& name) {
    for (const CommandInfo& info : COMMANDS)
        if (name == info.name) return &info;
    return nullptr;
}

// Returns null for Command::None, which has no row; Cli_Help answers that with the general help.
const CommandInfo* FindCommand(Command command) {
    for (const CommandInfo& info : COMMANDS)
        if (command == info.command) return &info;
    return nullptr;
}

// `what` names the data in the error texts. An empty text is valid and gives no bytes. After a
// failure `out` may already hold the oversized data, so only a true result makes it usable.
bool ReadData(const std::string& text, std::size_t limit, const std::string& what, Bytes& out,
              std::string& error) {
    if (!text.empty() && text[0] == '@') {
        std::ifstream file(text.substr(1), std::ios::binary);
        if (!file) {
            error = "cannot open " + what + " file '" + text.substr(1) + "'";
            return false;
        }
        // Stream buffer iterators with binary mode take the file byte for byte; formatted reading
        // would skip blanks and line ends.
        out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
        std::string reason;
        std::optional<Bytes> bytes = Hex_Parse(text, reason);
        if (!bytes) {
            error = what + " '" + text + "' is not hex data: " + reason;
            return false;
        }
        out = std::move(*bytes);
    }
    if (out.size() > limit) {
        error = what + " holds " + std::to_string(out.size()) + " bytes, more than " +
                std::to_string(limit);
        return false;
    }
    return true;
}

// Checks the host but keeps it as text; `address` serves only the check. Nothing is stored in `a`
// unless both halves are valid.
bool ParsePeer(const std::string& text, CliArguments& a, std::string& error) {
    std::size_t colon = text.rfind(':');
    std::uint8_t address[4];
    std::optional<std::uint64_t> port;
    // Without a colon the position is npos, and npos + 1 wraps to 0, so the whole text would be
    // read as the port. The test below likewise looks for the colon before it cuts out the host.
    if (colon != std::string::npos) port = Number_ParseUnsigned(text.substr(colon + 1), 65535);
    if (colon == std::string::npos || !DottedQuad_Parse(text.substr(0, colon), address) || !port ||
        *port == 0) {
        error = "--peer '" + text +
                "' is not HOST:PORT with a dotted-quad IPv4 HOST and a PORT "
                "1 to 65535";
        return false;
    }
    a.peerHost = text.substr(0, colon);
    a.peerPort = static_cast<std::uint16_t>(*port);
    return true;
}

} // namespace

std::string Cli_Help(Command command) {
    if (const CommandInfo* info = FindCommand(command))
        return std::string("usage: tavrix [global options] ") + info->usage + "\n\n" + info->text +
               "\n" + GLOBAL_OPTIONS + "\n" + EXIT_STATUSES;
    std::string text =
        "usage: tavrix [global options] COMMAND [operands]\n"
        "\n"
        "A command-line host for the tavrix client library: loads the threaded, the\n"
        "direct or the session build at run time and talks to a server through it.\n"
        "\ncommands:\n";
    for (const CommandInfo& info : COMMANDS) {
        std::string usage = info.usage;
        text += "  " + usage + std::string(usage.size() < 34 ? 34 - usage.size() : 1, ' ');
        text += std::string(info.summary) + "\n";
    }
    return text + "\n" + GLOBAL_OPTIONS + "\n'tavrix COMMAND --help' shows a command's help.\n\n" +
           EXIT_STATUSES;
}

ParsedCli Cli_Parse(int argc, const char* const* argv) {
    ParsedCli parsed;
    CliArguments& a = parsed.arguments;
    std::vector<std::string> operands;
    bool havePeer = false, seenSeconds = false, seenCount = false, seenTimeLimit = false;
    auto fail = [&](std::string message) {
        parsed.error = (a.commandName.empty() ? "" : a.commandName + ": ") + message;
        return parsed;
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A leading minus before a digit is a (negative) operand, refused
        // by the operand's own check.
        bool operand = arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9');
        if (optionsEnded || operand) {
            if (a.commandName.empty()) {
                a.commandName = arg;
                const CommandInfo* info = FindCommand(arg);
                if (info == nullptr) return fail("unknown command '" + arg + "' (see --help)");
                a.command = info->command;
            } else {
                operands.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        OptionWord option = OptionWord_Split(arg);
        arg = option.name;
        if (arg == "--help" || arg == "-h") {
            a.help = true;
            continue;
        }
        if (arg == "--json") {
            a.json = true;
            continue;
        }
        bool takesValue = arg == "--peer" || arg == "--local-port" || arg == "--build" ||
                          arg == "--library" || arg == "--seconds" || arg == "--count" ||
                          arg == "--time-limit";
        if (!takesValue) return fail("unknown option '" + arg + "' (see --help)");
        if (!OptionWord_TakeValue(option, argc, argv, i))
            return fail("option " + arg + " needs a value");
        const std::string& value = option.value;
        if (arg == "--peer") {
            if (!ParsePeer(value, a, parsed.error)) return fail(parsed.error);
            havePeer = true;
        } else if (arg == "--local-port") {
            auto port = Number_ParseUnsigned(value, 65535);
            if (!port) return fail("--local-port '" + value + "' is not a port 0 to 65535");
            a.localPort = static_cast<std::uint16_t>(*port);
        } else if (arg == "--build") {
            if (value == "threaded") {
                a.build = Build::Threaded;
            } else if (value == "direct") {
                a.build = Build::Direct;
            } else if (value == "session") {
                a.build = Build::Session;
            } else {
                return fail("--build '" + value + "' is not threaded, direct or session");
            }
        } else if (arg == "--library") {
            if (value.empty()) return fail("--library needs a file");
            a.library = value;
        } else if (arg == "--seconds") {
            auto ms = Number_ParseScaled(value, 86400, 1000);
            if (!ms) return fail("--seconds '" + value + "' is not a number of seconds 0 to 86400");
            a.listenMs = static_cast<std::int64_t>(*ms);
            seenSeconds = true;
        } else if (arg == "--count") {
            auto count = Number_ParseUnsigned(value, 1000000);
            if (!count || *count == 0)
                return fail("--count '" + value + "' is not a count 1 to 1000000");
            a.listenCount = static_cast<std::uint32_t>(*count);
            seenCount = true;
        } else if (arg == "--time-limit") {
            auto ms = Number_ParseUnsigned(value, MAX_TIME_LIMIT_MS);
            if (!ms || *ms == 0)
                return fail("--time-limit '" + value + "' is not a number of ms 1 to " +
                            std::to_string(MAX_TIME_LIMIT_MS));
            a.timeLimitMs = static_cast<std::int32_t>(*ms);
            seenTimeLimit = true;
        }
    }
    if (a.help) return parsed;
    if (a.command == Command::None) return fail("no command given (see --help)");
    const CommandInfo* info = FindCommand(a.command);
    if (static_cast<int>(operands.size()) != info->operands)
        return fail("takes " + std::to_string(info->operands) + " operand" +
                    (info->operands == 1 ? "" : "s") + " (usage: tavrix " + info->usage + ")");
    if ((seenSeconds || seenCount) && a.command != Command::Listen)
        return fail("--seconds and --count belong to listen");
    if (seenTimeLimit && a.build != Build::Session)
        return fail("--time-limit belongs to the session build (--build session)");
    if (!havePeer) return fail("--peer HOST:PORT is required");

    auto number = [&](const std::string& text, const char* name, std::uint64_t max,
                      std::uint64_t& out) {
        auto value = Number_ParseUnsigned(text, max);
        if (!value) {
            parsed.error = a.commandName + ": " + name + " '" + text + "' is not a number 0 to " +
                           std::to_string(max);
            return false;
        }
        out = *value;
        return true;
    };
    std::uint64_t v = 0;
    switch (a.command) {
    case Command::Reg:
        if (!number(operands[0], "VALUE", 255, v)) return parsed;
        a.value = static_cast<std::uint8_t>(v);
        break;
    case Command::Read:
    case Command::Write:
        if (!number(operands[0], "AREA", 255, v)) return parsed;
        a.area = static_cast<std::uint8_t>(v);
        if (!number(operands[1], "ADDR", UINT32_MAX, v)) return parsed;
        a.address = static_cast<std::uint32_t>(v);
        if (a.command == Command::Read) {
            if (!number(operands[2], "LEN", MAX_BLOCK, v)) return parsed;
            a.length = static_cast<std::uint16_t>(v);
        } else if (!ReadData(operands[2], MAX_BLOCK, "the block", a.data, parsed.error)) {
            return fail(parsed.error);
        }
        break;
    case Command::Send:
        if (!ReadData(operands[0], MAX_DATA_PAYLOAD, "the data", a.data, parsed.error))
            return fail(parsed.error);
        break;
    default:
        break;
    }
    return parsed;
}

} // namespace tavrix::tools
