#!/usr/bin/env python3
"""The tavrix program and tavrix-server as processes: subcommands, exit
statuses and output, against a real server started on a free loopback port.

Run by CTest, one test class per CTest test:  cli_test.py CLASS
The programs come from the environment: TAVRIX_CLI, TAVRIX_SERVER,
TAVRIX_THREADED_LIBRARY, TAVRIX_DIRECT_LIBRARY, TAVRIX_BUILD_DIR, TAVRIX_SOURCE_DIR.
"""
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

CLI = os.environ.get("TAVRIX_CLI", "")
SERVER = os.environ.get("TAVRIX_SERVER", "")
THREADED_LIBRARY = os.environ.get("TAVRIX_THREADED_LIBRARY", "")
DIRECT_LIBRARY = os.environ.get("TAVRIX_DIRECT_LIBRARY", "")

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_UNAVAILABLE = 0, 1, 2, 3
BUILDS = ["threaded", "direct", "session"]


class Server:
    """tavrix-server on a port it chooses; waits for its ready line and is
    stopped by its process id."""

    def __init__(self, *options):
        self.log = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([SERVER, "--verbose", *options], stdout=subprocess.PIPE,
                                        stderr=self.log, text=True)
        line = self.process.stdout.readline()  # blocks until the ready line or exit
        match = re.fullmatch(r"tavrix-server listening on 127\.0\.0\.1:(\d+)\n", line)
        if not match:
            self.process.kill()
            raise RuntimeError("no ready line from tavrix-server: %r" % line)
        self.port = int(match.group(1))
        self.peer = "127.0.0.1:%d" % self.port

    def stop(self):
        """SIGTERM; returns the exit status and the verbose log."""
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
        status = self.process.wait(timeout=10)
        self.process.stdout.close()
        self.log.seek(0)
        return status, self.log.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.process.stdout.close()
        self.log.close()


def _ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A port free now, below the range the system hands out for port 0, so
    that no other program's socket is given it between the CLI runs that
    use it one after another."""
    low, _ = _ephemeral_range()
    first = 10000 if low > 12000 else 1025
    for port in random.sample(range(first, low), min(200, low - first)):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cli(*args, timeout=30):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=timeout)


class TavrixCase(unittest.TestCase):
    def assertFails(self, result, status, reason):
        """A failure: the exit status and exactly one line on stderr."""
        self.assertEqual(result.returncode, status, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("tavrix"), lines[0])
        self.assertIn(reason, lines[0])

    def assertOk(self, result):
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        return result.stdout


class CommandLineTests(TavrixCase):
    """Help and refusals that need no server."""

    def test_help_for_every_command(self):
        overall = self.assertOk(cli("--help"))
        for usage in ["reg VALUE", "read AREA ADDR LEN", "write AREA ADDR HEXDATA|@FILE",
                      "send HEXDATA|@FILE", "listen"]:
            self.assertIn(usage, overall)
            command = usage.split()[0]
            text = self.assertOk(cli(command, "--help"))
            self.assertIn("usage: tavrix [global options] " + command, text)
            self.assertIn("exit status", text)
            self.assertIn("--build threaded|direct|session", text)
        self.assertIn("--drop-percent", self.assertOk(subprocess.run(
            [SERVER, "--help"], capture_output=True, text=True)))

    def test_bad_command_lines(self):
        peer = "--peer=127.0.0.1:9"
        cases = [
            ([], "no command"),
            ([peer, "frob"], "unknown command 'frob'"),
            (["reg", "1"], "--peer HOST:PORT is required"),
            ([peer, "reg", "x"], "VALUE 'x' is not a number 0 to 255"),
            ([peer, "read", "1", "2", "7993"], "LEN '7993'"),
            ([peer, "write", "1", "2", "abc"], "pairs"),
            ([peer, "write", "1", "2", "@/no/such/file"], "cannot open"),
            ([peer, "send", "00" * 7998], "more than 7997"),
            ([peer, "--build", "both", "reg", "1"], "is not threaded, direct or session"),
            ([peer, "--time-limit", "100", "reg", "1"], "belongs to the session build"),
            ([peer, "--build", "session", "--time-limit", "0", "reg", "1"], "--time-limit '0'"),
        ]
        for args, reason in cases:
            with self.subTest(args=args[:4]):
                self.assertFails(cli(*args), EXIT_USAGE, reason)
        result = subprocess.run([SERVER, "--port", "65536"], capture_output=True, text=True)
        self.assertEqual(result.returncode, EXIT_USAGE)
        self.assertIn("--port", result.stderr)

    def test_library_that_cannot_be_used(self):
        self.assertFails(cli("--peer", "127.0.0.1:9", "--library", "/no/such/libtavrix.so",
                             "reg", "1"), EXIT_UNAVAILABLE, "cannot load the threaded build")
        # The direct build has no Mem_Close: it is not the threaded build.
        self.assertFails(cli("--peer", "127.0.0.1:9", "--library", DIRECT_LIBRARY, "reg", "1"),
                         EXIT_UNAVAILABLE, "has no Mem_Close")
        self.assertFails(cli("--peer", "127.0.0.1:9", "--build", "session", "--library",
                             THREADED_LIBRARY, "reg", "1"), EXIT_UNAVAILABLE, "has no Tavrix_Open")

    def test_local_port_in_use(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
            taken.bind(("0.0.0.0", 0))
            port = str(taken.getsockname()[1])
            for build in BUILDS:
                with self.subTest(build=build):
                    self.assertFails(cli("--peer", "127.0.0.1:9", "--build", build,
                                         "--local-port", port, "reg", "1"),
                                     EXIT_UNAVAILABLE, "cannot open a UDP endpoint")


class SessionTests(TavrixCase):
    """Both builds through the program against one server process."""

    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.__exit__)

    def run_cli(self, *args, **kw):
        return cli("--peer", self.server.peer, *args, **kw)

    def test_register_write_read_in_text_and_json(self):
        for build in BUILDS:
            with self.subTest(build=build):
                port = str(free_port())
                out = self.assertOk(self.run_cli("--build", build, "--local-port", port, "reg", "1"))
                self.assertEqual(out, "registered with %s: result 1 (new registration)\n"
                                 % self.server.peer)
                again = json.loads(self.assertOk(self.run_cli(
                    "--build", build, "--local-port", port, "--json", "reg", "200")))
                self.assertEqual(again["result"], 2)
                self.assertTrue(again["ok"])

                out = self.assertOk(self.run_cli("--build", build, "write", "9", "0xfff6",
                                                 "41:42:43:44:45:46:47:48:49:4a"))
                self.assertEqual(out, "wrote area 9, address 0x0000fff6, 10 bytes: status 1 (stored)\n")
                out = self.assertOk(self.run_cli("--build", build, "read", "9", "0xfff4", "10"))
                self.assertEqual(out, "read area 9, address 0x0000fff4, 10 bytes:\n"
                                 "0000fff4  00 00 41 42 43 44 45 46  47 48"
                                 "                    |..ABCDEFGH|\n")
                got = json.loads(self.assertOk(self.run_cli("--build", build, "--json", "read",
                                                            "9", "65526", "8")))
                self.assertEqual(got, {"command": "read", "build": build, "peer": self.server.peer,
                                       "ok": True, "area": 9, "address": 65526, "length": 8,
                                       "data": "4142434445464748"})

    def test_write_from_file_and_the_largest_block(self):
        with tempfile.NamedTemporaryFile() as block:
            data = bytes(range(256)) * 31 + bytes(56)  # 7992 bytes
            block.write(data)
            block.flush()
            self.assertOk(self.run_cli("write", "1", "0", "@" + block.name))
        got = json.loads(self.assertOk(self.run_cli("--build", "direct", "--json", "read", "1", "0",
                                                    "7992")))
        self.assertEqual(bytes.fromhex(got["data"]), data)

    def test_blocks_outside_the_area(self):
        result = self.run_cli("write", "1", "65535", "0102")
        self.assertFails(result, EXIT_FAILED, "not stored: status 0")
        result = self.run_cli("--json", "--build", "direct", "write", "1", "65535", "0102")
        self.assertEqual(result.returncode, EXIT_FAILED)
        self.assertFalse(json.loads(result.stdout)["ok"])
        # A read with no answer is followed by one of 0 bytes at address 0,
        # which lies in every area: that one answered, the area's end may be the cause.
        area_note = ("; a read of 0 bytes at address 0 of area 1, which lies in every area, was "
                     "answered: the block may lie outside the area")
        started = time.monotonic()
        result = self.run_cli("--build", "direct", "read", "1", "65535", "2")
        self.assertFails(result, EXIT_FAILED, "no answer from %s to the read within one second"
                         % self.server.peer + area_note)
        self.assertGreaterEqual(time.monotonic() - started, 0.9)
        result = self.run_cli("read", "1", "4294967295", "2")
        self.assertFails(result, EXIT_FAILED, "after three sends" + area_note)
        result = self.run_cli("--build", "session", "--time-limit", "300", "read", "1", "65535", "2")
        self.assertFails(result, EXIT_FAILED, "to the read within 300 ms (Tavrix_Read: timeout: "
                         "no answer within the time limit)" + area_note)
        result = self.run_cli("--build", "session", "write", "1", "65535", "0102")
        self.assertFails(result, EXIT_FAILED, "not stored: status 0")
        status, log = self.server.stop()
        self.assertEqual(log.count("block outside the area"), 1 + 3 + 1, log)

    def test_send_limits_of_each_build(self):
        full = "ab" * 7997
        self.assertFails(self.run_cli("send", full), EXIT_FAILED, "refused by the threaded build")
        for build in ["direct", "session"]:
            self.assertEqual(self.assertOk(self.run_cli("--build", build, "send", full)),
                             "sent 7997 data bytes to %s\n" % self.server.peer)
        self.assertOk(self.run_cli("send", ""))

    def test_listen_shows_pushed_messages(self):
        for build in BUILDS:
            with self.subTest(build=build):
                listener_port, writer_port = str(free_port()), str(free_port())
                self.assertOk(self.run_cli("--local-port", listener_port, "reg", "1"))
                self.assertOk(self.run_cli("--local-port", writer_port, "reg", "2"))
                listener = subprocess.Popen(
                    [CLI, "--peer", self.server.peer, "--build", build, "--local-port",
                     listener_port, "--json", "listen", "--count", "2", "--seconds", "10"],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                ready = json.loads(listener.stdout.readline())
                self.assertEqual(ready["event"], "listening")
                self.assertOk(self.run_cli("--local-port", writer_port, "write", "5", "0x30", "cafe"))
                self.assertOk(self.run_cli("--local-port", writer_port, "send", "0102030405"))
                out, err = listener.communicate(timeout=20)
                self.assertEqual(listener.returncode, EXIT_OK, err)
                events = [json.loads(line) for line in out.splitlines()]
                self.assertEqual(len(events), 3, out)
                write, data, end = events
                self.assertEqual((write["area"], write["address"], write["data"]), (5, 0x30, "cafe"))
                self.assertEqual(data["data"], "0102030405")
                if build == "threaded":
                    self.assertEqual(write["kind"], "write")
                    self.assertEqual(write["raw"], "05300000000200cafe")
                    self.assertEqual(data["kind"], "data")
                elif build == "direct":
                    self.assertEqual((data["area"], data["address"]), (0, 0))
                else:
                    self.assertEqual((write["kind"], data["kind"]), ("write", "data"))
                    self.assertEqual((write["dropped"], data["dropped"]), (0, 0))
                    self.assertNotIn("area", data)
                self.assertEqual((end["event"], end["ok"], end["messages"]), ("end", True, 2))

    def test_listen_reports_the_port_the_system_chose(self):
        for build in BUILDS:
            with self.subTest(build=build):
                listener = subprocess.Popen(
                    [CLI, "--peer", self.server.peer, "--build", build, "--json", "listen",
                     "--seconds", "20"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                ready = json.loads(listener.stdout.readline())
                port = ready["local_port"]
                self.assertNotEqual(port, 0, ready)
                # The port is the listener's: the library binds every local address.
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as other:
                    with self.assertRaises(OSError, msg="port %d is not bound" % port):
                        other.bind(("0.0.0.0", port))
                os.kill(listener.pid, signal.SIGINT)
                out, err = listener.communicate(timeout=10)
                self.assertEqual(listener.returncode, EXIT_OK, err)

    def test_listen_ends_on_time_count_or_interrupt(self):
        out = self.assertOk(self.run_cli("listen", "--seconds", "0.2"))
        self.assertTrue(out.endswith("0 messages received\n"), out)
        self.assertFails(self.run_cli("listen", "--seconds", "0.2", "--count", "1"), EXIT_FAILED,
                         "0 of 1 messages arrived")
        listener = subprocess.Popen([CLI, "--peer", self.server.peer, "listen"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertIn("until interrupted", listener.stdout.readline())
        os.kill(listener.pid, signal.SIGINT)
        out, err = listener.communicate(timeout=10)
        self.assertEqual(listener.returncode, EXIT_OK, err)
        self.assertEqual(out, "0 messages received\n")

    def test_bad_datagrams_leave_the_server_serving(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as raw:
            for junk in [b"", bytes(9000), b"\x09", b"\x01\x00", b"\x07\x01", b"\x05\x09\x00\x01"]:
                raw.sendto(junk, ("127.0.0.1", self.server.port))
        self.assertOk(self.run_cli("reg", "1"))
        self.assertEqual(self.server.process.poll(), None)
        status, log = self.server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(log.count(" drop "), 6, log)
        self.assertIn("oversized", log)


class FaultTests(TavrixCase):
    """--drop 0.5 --seed 1: the threaded build completes its reads by
    resending; the direct build reports -1 for a read whose one send was
    dropped. The drops repeat for the same seed and traffic."""

    def test_drops_with_a_seed(self):
        with Server("--drop", "0.5", "--seed", "1") as server:
            threaded = [cli("--peer", server.peer, "read", "0", "0", "4") for _ in range(4)]
            direct = [cli("--peer", server.peer, "--build", "direct", "read", "0", "0", "4")
                      for _ in range(6)]
            status, log = server.stop()
        self.assertEqual([r.returncode for r in threaded], [EXIT_OK] * 4, log)
        self.assertIn(EXIT_FAILED, [r.returncode for r in direct], log)
        for r in direct:
            if r.returncode == EXIT_FAILED:
                self.assertIn("no answer", r.stderr)
        self.assertIn("fault injection", log)
        # At least one threaded read needed a resend: more reads came in than were answered.
        self.assertGreater(log.count("MSG_READ area"), 4 + 6)

    def test_no_answer_at_all_says_only_what_is_known(self):
        """With every datagram dropped, a read inside the area gets no
        answer, nor does the empty read after it: nothing points at the area."""
        cases = [
            (["--build", "direct", "read", "0", "0", "4"], "within one second"),
            (["--build", "session", "--time-limit", "200", "read", "0", "0", "4"],
             "within 200 ms (Tavrix_Read: timeout: no answer within the time limit)"),
        ]
        with Server("--drop-percent", "100") as server:
            for args, within in cases:
                with self.subTest(args=args):
                    result = cli("--peer", server.peer, *args)
                    self.assertFails(result, EXIT_FAILED, "no answer from %s to the read %s; nor "
                                     "to a read of 0 bytes at address 0 of area 0"
                                     % (server.peer, within))
                    self.assertNotIn("outside the area", result.stderr)
            result = cli("--peer", server.peer, "--build", "session", "--time-limit", "200",
                         "read", "0", "0", "0")
            self.assertFails(result, EXIT_FAILED, "no answer")
            self.assertTrue(result.stderr.endswith("within 200 ms (Tavrix_Read: timeout: no "
                                                   "answer within the time limit)\n"), result.stderr)

    def test_delay(self):
        with Server("--delay-ms", "300") as server:
            started = time.monotonic()
            self.assertOk(cli("--peer", server.peer, "--build", "direct", "reg", "1"))
            self.assertGreaterEqual(time.monotonic() - started, 0.3)


def transcript_commands(transcript):
    """The demo's command lines run in the foreground, each with the lines it
    printed (up to the next command, heading, remark or blank line)."""
    commands = []
    lines = transcript.splitlines()
    for at, line in enumerate(lines):
        if not line.startswith("$ "):
            continue
        printed = []
        for following in lines[at + 1:]:
            if not following or following.startswith(("$ ", "==", "--", "  (")):
                break
            printed.append(following)
        background = at + 1 < len(lines) and lines[at + 1] == "  (in the background)"
        commands.append((line[2:], printed, background))
    return commands


class DemoTests(TavrixCase):
    """The demo script on the programs already built, run once for the class."""

    @classmethod
    def setUpClass(cls):
        source = os.environ["TAVRIX_SOURCE_DIR"]
        env = dict(os.environ, TAVRIX_DEMO_BUILD_DIR=os.environ["TAVRIX_BUILD_DIR"])
        cls.demo = subprocess.run([os.path.join(source, "tools", "demo.sh")],
                                  capture_output=True, text=True, env=env, timeout=120)

    def run_demo(self):
        self.assertEqual(self.demo.returncode, 0, self.demo.stdout + self.demo.stderr)
        return self.demo.stdout

    def test_demo_transcript(self):
        out = self.run_demo()
        self.assertIn("pushed write: area 7, address 0x00000100, 14 bytes", out)
        # The pushes to B and C, and the reads by the threaded, direct and session builds.
        self.assertEqual(out.count("|Hello, tavrix!|"), 5, out)
        self.assertIn("pushed data: 4 bytes", out)
        self.assertIn("listening on local port", out)
        self.assertIn("Tavrix_Read: timeout: no answer within the time limit", out)
        self.assertIn("the block may lie outside the area", out)
        self.assertIn("== demo finished", out)

    def test_transcript_lines_run_as_printed(self):
        """Each command line, copied from the transcript into a shell in the
        source folder while a server listens on the demo's port again, prints
        what the transcript shows after it."""
        out = self.run_demo()
        commands = transcript_commands(out)
        server_line = commands[0][0]
        port = re.search(r"listening on 127\.0\.0\.1:(\d+)", out).group(1)
        self.assertTrue(os.path.basename(server_line.split()[0]) == "tavrix-server", server_line)
        with Server("--port", port):
            for line, printed, background in commands[1:]:
                if background:
                    continue
                with self.subTest(line=line):
                    result = subprocess.run(["bash", "-c", line + " 2>&1"],
                                            cwd=os.environ["TAVRIX_SOURCE_DIR"],
                                            capture_output=True, text=True, timeout=30)
                    shown = result.stdout.splitlines()
                    if result.returncode != 0:
                        shown.append("(exit status %d)" % result.returncode)
                    self.assertEqual(shown, printed)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
