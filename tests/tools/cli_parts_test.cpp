// The command-line host's parts that need no server: its command line, hex
// text and the reading of pushed messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_text.h"
#include "cli_arguments.h"
#include "pushed_message.h"
#include "scripted_peer.h"

namespace tavrix::tools {
namespace {

using test::B;

// Hands fixed argument lists, hex strings and message payloads to the parsing and formatting
// functions and compares what comes back, so nothing here waits on a network. Command lines go
// through one helper that puts a program name in front, as a real argv has, and the outcome is
// read from the result's error text, empty on success, or from its parsed fields. The table holds
// lines that must be refused, and the tests after it hold lines that must be accepted, often at
// the last value before a refused one.
ParsedCli Parse(std::vector<const char*> args) {
    // The insertion can move the vector's storage, so data() may be taken only afterwards. The
    // array has no closing null pointer as main's argv does; the count alone marks its end.
    args.insert(args.begin(), "tavrix");
    return Cli_Parse(static_cast<int>(args.size()), args.data());
}

struct RejectCase {
    std::vector<const char*> args;
    const char* message; // a part of the error text
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RejectCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const RejectCase& c, std::ostream* os) {
    for (const char* arg : c.args)
        *os << arg << ' ';
}

class RejectedCommandLine : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectedCommandLine, SaysWhy) {
    ParsedCli parsed = Parse(GetParam().args);
    // A line accepted by mistake fails here too: its error is empty, and no part of a message is
    // found in it.
    EXPECT_NE(parsed.error.find(GetParam().message), std::string::npos) << parsed.error;
}

// Expands to two list elements, a valid peer, so that the row's error comes from what follows it.
#define PEER "--peer", "127.0.0.1:7400"
// Many numbers lie one past a limit: 65536 for a port, 256 for a byte, 4294967296 (2^32) for an
// address. The value -1 must be reported as a bad VALUE, not as an unknown option. Generated test
// names end in the row's index, so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, RejectedCommandLine,
    testing::Values(
        RejectCase{{}, "no command"}, RejectCase{{PEER, "peek"}, "unknown command 'peek'"},
        RejectCase{{"reg", "1"}, "--peer HOST:PORT is required"},
        RejectCase{{"--peer", "127.0.0.1", "reg", "1"}, "is not HOST:PORT"},
        RejectCase{{"--peer", "localhost:7400", "reg", "1"}, "is not HOST:PORT"},
        RejectCase{{"--peer", "127.0.0.1:0", "reg", "1"}, "is not HOST:PORT"},
        RejectCase{{"--peer", "127.0.0.1:65536", "reg", "1"}, "is not HOST:PORT"},
        RejectCase{{PEER, "--local-port", "70000", "reg", "1"}, "--local-port '70000'"},
        RejectCase{{PEER, "--build", "fast", "reg", "1"}, "is not threaded, direct or session"},
        RejectCase{{PEER, "--time-limit", "50", "reg", "1"}, "belongs to the session build"},
        RejectCase{{PEER, "--build", "session", "--time-limit", "600001", "reg", "1"},
                   "--time-limit '600001' is not a number of ms 1 to 600000"},
        RejectCase{{PEER, "--frob", "reg", "1"}, "unknown option '--frob'"},
        RejectCase{{PEER, "reg"}, "takes 1 operand"},
        RejectCase{{PEER, "reg", "256"}, "VALUE '256' is not a number 0 to 255"},
        RejectCase{{PEER, "reg", "-1"}, "VALUE '-1'"},
        RejectCase{{PEER, "read", "1", "2"}, "takes 3 operands"},
        RejectCase{{PEER, "read", "256", "0", "1"}, "AREA '256'"},
        RejectCase{{PEER, "read", "1", "4294967296", "1"}, "ADDR '4294967296'"},
        RejectCase{{PEER, "read", "1", "0x", "1"}, "ADDR '0x'"},
        RejectCase{{PEER, "read", "1", "12abc", "1"}, "ADDR '12abc'"},
        RejectCase{{PEER, "read", "1", "0", "7993"}, "LEN '7993' is not a number 0 to 7992"},
        RejectCase{{PEER, "write", "1", "0", "abc"}, "come in pairs"},
        RejectCase{{PEER, "write", "1", "0", "zz"}, "'z' at position 1 is not a hex digit"},
        RejectCase{{PEER, "write", "1", "0", "@/nonexistent/file"}, "cannot open"},
        RejectCase{{PEER, "send", "0g"}, "not a hex digit"},
        RejectCase{{PEER, "reg", "1", "--seconds", "3"}, "belong to listen"},
        RejectCase{{PEER, "listen", "--seconds", "soon"}, "--seconds 'soon'"},
        RejectCase{{PEER, "listen", "--count", "0"}, "--count '0'"},
        RejectCase{{PEER, "listen", "extra"}, "takes 0 operands"},
        RejectCase{{PEER, "listen", "--count"}, "needs a value"}));
#undef PEER

TEST(CommandLine, TakesOperandsAndOptionsInAnyOrder) {
    // Options stand between the operands, with the value both after an equals sign and as the next
    // argument. Colon, space and dash inside the hex text are skipped, leaving four bytes.
    ParsedCli parsed = Parse({"write", "7", "--json", "0x10", "--build=direct", "de:ad be-ef",
                              "--peer", "127.0.0.2:9", "--local-port", "4000"});
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    const CliArguments& a = parsed.arguments;
    EXPECT_EQ(a.command, Command::Write);
    EXPECT_EQ(a.area, 7);
    EXPECT_EQ(a.address, 16u);
    EXPECT_EQ(a.data, B({0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(a.build, Build::Direct);
    EXPECT_TRUE(a.json);
    EXPECT_EQ(a.peerHost, "127.0.0.2");
    EXPECT_EQ(a.peerPort, 9);
    EXPECT_EQ(a.localPort, 4000);
}

TEST(CommandLine, LargestValuesAndEmptyData) {
    ParsedCli read = Parse({"--peer", "127.0.0.1:1", "read", "255", "4294967295", "7992"});
    ASSERT_TRUE(read.error.empty()) << read.error;
    EXPECT_EQ(read.arguments.address, 4294967295u);
    EXPECT_EQ(read.arguments.length, 7992);
    // An empty argument still counts as the one operand send needs, and gives zero bytes.
    ParsedCli send = Parse({"--peer", "127.0.0.1:1", "send", ""});
    ASSERT_TRUE(send.error.empty()) << send.error;
    EXPECT_TRUE(send.arguments.data.empty());
    // Seconds may have a fraction and are kept in milliseconds: 1.5 becomes 1500.
    ParsedCli listen = Parse({"--peer", "127.0.0.1:1", "listen", "--seconds", "1.5"});
    EXPECT_EQ(listen.arguments.listenMs, 1500);
    ParsedCli limited = Parse(
        {"--peer", "127.0.0.1:1", "--build", "session", "--time-limit", "600000", "reg", "1"});
    ASSERT_TRUE(limited.error.empty()) << limited.error;
    EXPECT_EQ(limited.arguments.build, Build::Session);
    EXPECT_EQ(limited.arguments.timeLimitMs, 600000);
}

TEST(CommandLine, HelpNeedsNoPeerAndNamesTheCommand) {
    // The missing peer and the three missing operands would each be an error without --help.
    ParsedCli parsed = Parse({"read", "--help"});
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    EXPECT_TRUE(parsed.arguments.help);
    EXPECT_NE(Cli_Help(parsed.arguments.command).find("read AREA ADDR LEN"), std::string::npos);
    std::string overall = Cli_Help(Command::None);
    for (const char* name : {"reg VALUE", "read AREA", "write AREA", "send HEXDATA", "listen"})
        EXPECT_NE(overall.find(name), std::string::npos) << name;
}

TEST(HexText, DumpShowsOffsetsFromTheAddress) {
    // Eighteen bytes counting up from 0x41 fill one row of 16 and leave two. The second offset is
    // 0xfff0 + 16 = 0x10000, and the short row is padded so that its text column lines up.
    std::vector<std::uint8_t> bytes = test::Pattern(18, 0x41);
    EXPECT_EQ(Hex_Dump(bytes, 0xfff0),
              "0000fff0  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|\n"
              "00010000  51 52                                             |QR|\n");
    EXPECT_EQ(Hex_Dump({}, 0), "");
    EXPECT_EQ(Hex_Text(B({0, 0xab, 0x10})), "00ab10");
    std::string error;
    EXPECT_EQ(Hex_Parse("0xDEad", error), B({0xde, 0xad}));
    EXPECT_EQ(Json_String("a\"b\\\n"), "\"a\\\"b\\\\\\u000a\"");
}

// A threaded payload has no kind byte, so the kind follows from which length field agrees with the
// total size: 7 + n bytes for a write, 2 + n for data. The first payload has 7 + 3 = 10 bytes,
// with its address and length low byte first.
TEST(PushedMessages, ThreadedPayloadsByTheirLengthFields) {
    // A write of 3 bytes at area 2, address 0x01020304: header, then data.
    PushedMessage write = PushedMessage_FromPayload(B({2, 4, 3, 2, 1, 3, 0, 9, 8, 7}));
    EXPECT_EQ(write.kind, PushedKind::Write);
    EXPECT_EQ(write.area, 2);
    EXPECT_EQ(write.address, 0x01020304u);
    EXPECT_EQ(write.data, B({9, 8, 7}));

    PushedMessage data = PushedMessage_FromPayload(B({3, 0, 0xa, 0xb, 0xc}));
    EXPECT_EQ(data.kind, PushedKind::Data);
    EXPECT_EQ(data.data, B({0xa, 0xb, 0xc}));

    // Data of 7 bytes whose bytes 5 and 6 read as a write's length 2.
    PushedMessage both = PushedMessage_FromPayload(B({7, 0, 1, 2, 3, 2, 0, 8, 9}));
    // Both readings fit the 9 bytes, 2 + 7 as data and 7 + 2 as a write, so the result must admit
    // the doubt instead of picking one.
    EXPECT_EQ(both.kind, PushedKind::WriteOrData);

    // One byte is too short for either length field; it is handed on whole.
    PushedMessage neither = PushedMessage_FromPayload(B({9}));
    EXPECT_EQ(neither.kind, PushedKind::Unknown);
    EXPECT_EQ(neither.data, B({9}));
}

} // namespace
} // namespace tavrix::tools
