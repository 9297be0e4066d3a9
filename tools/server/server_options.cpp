/*
 * Turns the command line into ServerOptions, or into an error message at the first bad word. Each
 * word is split at an inline '=', flags are taken at once, and every other known option must
 * obtain a value, which is range-checked before it is narrowed into its field. When an option is
 * repeated, the last one wins. The caller has to look at `error` before using the options, since
 * those read ahead of a failure stay set.
 */
#include "server_options.h"

#include <string_view>

#include "address_text.h"
#include "fault_injection.h"
#include "number_text.h"
#include "option_text.h"

namespace tavrix::server {

using tools::DottedQuad_Parse;
using tools::Number_ParseScaled;
using tools::Number_ParseUnsigned;
using tools::OptionWord;
using tools::OptionWord_Split;
using tools::OptionWord_TakeValue;

// The limits and defaults in this text are written out by hand, so they have to be changed
// together with ServerOptions, MAX_AREA_BYTES and MAX_DELAY_MS.
const char* const SERVER_USAGE =
    "usage: tavrix-server [options]\n"
    "\n"
    "An in-memory database server for tavrix clients, on UDP/IPv4. Areas 0 to 255,\n"
    "each a zero-filled byte array, answer reads and writes; stored writes and data\n"
    "messages go to every other registered client. Prints\n"
    "  tavrix-server listening on ADDRESS:PORT\n"
    "on standard output once it receives, and runs until SIGINT or SIGTERM.\n"
    "\n"
    "options:\n"
    "  --address ADDR      IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N            UDP port to listen on; 0 lets the system choose (default 0)\n"
    "  --area-size BYTES   size of each area, up to 16M; K and M suffixes count 1024\n"
    "                      (default 64K)\n"
    "  --verbose, -v       one decoded line per datagram in and out, on standard error\n"
    "  --drop-percent P    drop P percent of incoming datagrams (0 to 100)\n"
    "  --drop FRACTION     the same as a fraction (0 to 1): --drop 0.5 = --drop-percent 50\n"
    "  --delay-ms N        send every answer and push N ms late (0 to 60000)\n"
    "  --seed N            seed of the drop decisions; the same seed and the same\n"
    "                      traffic drop the same datagrams (default 1)\n"
    "  --help, -h          this text\n"
    "\n"
    "A read of a block outside the area is not answered: the client sees it as a\n"
    "lost request. A write outside the area is answered with status 0.\n";

namespace {

// Reads a byte count with an optional K or M suffix: "64K" gives 64 * 1024 = 65536. Nothing is
// returned for bad text or for a result above MAX_AREA_BYTES.
std::optional<std::uint64_t> ParseSize(std::string_view text) {
    std::uint64_t unit = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
    if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1024 * 1024;
    if (unit != 1) text.remove_suffix(1);
    // Sizes are decimal only; the test comes after the suffix is removed, so "0x10K" is refused as
    // well as "0x10".
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) return std::nullopt;
    std::optional<std::uint64_t> value = Number_ParseUnsigned(text, MAX_AREA_BYTES);
    // The first limit applies to the bare number, so the product needs its own check: "20M" passes
    // as 20 but comes to 20971520, above 16777216. The product cannot overflow, being at most 2^24
    // * 2^20 = 2^44.
    if (!value || *value * unit > MAX_AREA_BYTES) return std::nullopt;
    return *value * unit;
}

} // namespace

ParsedServerOptions ServerOptions_Parse(int argc, const char* const* argv) {
    ParsedServerOptions parsed;
    ServerOptions& o = parsed.options;
    // Stores the message and returns a copy of `parsed`, so that a failing branch can end the
    // parse in one statement.
    auto fail = [&](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        OptionWord option = OptionWord_Split(arg);
        // From here on `arg` is the bare name: "--port=5000" is compared, and quoted in errors, as
        // "--port".
        arg = option.name;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--verbose" || arg == "-v") {
            o.verbose = true;
            continue;
        }
        // Names listed here need a matching branch in the chain below; a name missing from this
        // list is refused as unknown before it gets there.
        bool takesValue = arg == "--address" || arg == "--port" || arg == "--area-size" ||
                          arg == "--drop-percent" || arg == "--drop" || arg == "--delay-ms" ||
                          arg == "--seed";
        if (!takesValue) return fail("unknown option '" + arg + "' (see --help)");
        // When the value is the next word, this moves `i` onto it, and the loop's own increment
        // then steps past it, so a value is not read as an option.
        if (!OptionWord_TakeValue(option, argc, argv, i))
            return fail("option " + arg + " needs a value");
        const std::string& value = option.value;
        if (arg == "--address") {
            if (!DottedQuad_Parse(value, o.address))
                return fail("--address: '" + value + "' is not a dotted-quad IPv4 address");
        } else if (arg == "--port") {
            // Limited to 65535 so that the cast to 16 bits keeps the number whole.
            auto port = Number_ParseUnsigned(value, 65535);
            if (!port) return fail("--port: '" + value + "' is not a port number 0 to 65535");
            o.port = static_cast<std::uint16_t>(*port);
        } else if (arg == "--area-size") {
            auto size = ParseSize(value);
            if (!size) return fail("--area-size: '" + value + "' is not a size 0 to 16M");
            o.areaBytes = static_cast<std::uint32_t>(*size);
        } else if (arg == "--drop-percent") {
            // Both drop options store parts per million in the same field. Here one percent counts
            // 1000000 / 100 = 10000 parts, so 50 becomes 500000, and 100 becomes 1000000, which
            // exceeds every remainder DropNext can draw and so drops everything.
            auto share = Number_ParseScaled(value, 100, PER_MILLION / 100);
            if (!share) return fail("--drop-percent: '" + value + "' is not a percentage 0 to 100");
            o.dropPerMillion = static_cast<std::uint32_t>(*share);
        } else if (arg == "--drop") {
            // The whole is 1 here, so each unit counts 1000000 parts and 0.5 also becomes 500000.
            auto share = Number_ParseScaled(value, 1, PER_MILLION);
            if (!share) return fail("--drop: '" + value + "' is not a fraction 0 to 1");
            o.dropPerMillion = static_cast<std::uint32_t>(*share);
        } else if (arg == "--delay-ms") {
            auto delay = Number_ParseUnsigned(value, MAX_DELAY_MS);
            if (!delay) return fail("--delay-ms: '" + value + "' is not a delay 0 to 60000");
            o.delayMs = static_cast<std::uint32_t>(*delay);
        } else if (arg == "--seed") {
            // The full 64-bit range is allowed, since the seed is used as the generator's starting
            // state as it is.
            auto seed = Number_ParseUnsigned(value, UINT64_MAX);
            if (!seed) return fail("--seed: '" + value + "' is not an unsigned number");
            o.seed = *seed;
        }
    }
    // An empty `error` marks success; with no arguments at all this returns the defaults.
    return parsed;
}

} // namespace tavrix::server
