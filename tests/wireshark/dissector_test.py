"""The Lua dissector, run by tshark over frames built with text2pcap.

Usage: dissector_test.py <path of tavrix.lua>. Exits 77 (skipped) when tshark
or text2pcap is not installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None
SERVER_PORT = 9100
CLIENT_PORT = 40000
FIELDS = ["type", "area", "address", "length", "data", "status", "registration", "result"]


def h(text):
    return bytes.fromhex(text)


DATA_16 = bytes(range(16))
DATA_7992 = bytes(i % 251 for i in range(7992))

# (name, datagram, expected fields). Absent fields are expected absent.
WELL_FORMED = [
    ("read", h("01 03 02 01 00 00 10 00"),
     dict(type="1", area="3", address="258", length="16")),
    ("read reply", h("02 03 02 01 00 00 10 00") + DATA_16,
     dict(type="2", area="3", address="258", length="16", data=DATA_16.hex())),
    ("read reply, no data", h("02 00 00 00 00 00 00 00"),
     dict(type="2", area="0", address="0", length="0")),
    ("write of 7992 bytes", h("03 ff ff ff ff ff 38 1f") + DATA_7992,
     dict(type="3", area="255", address="4294967295", length="7992", data=DATA_7992.hex())),
    ("write reply", h("04 01 80 00 00 00 c8 00 ff"),
     dict(type="4", area="1", address="128", length="200", status="255")),
    ("data", h("05 05 00 0a 0b 0c 0d 0e"),
     dict(type="5", length="5", data="0a0b0c0d0e")),
    ("data, empty", h("05 00 00"), dict(type="5", length="0")),
    ("register", h("06 02"), dict(type="6", registration="2")),
    ("register reply", h("07 01"), dict(type="7", result="1")),
]

# (name, datagram, fields expected, expert field expected).
MALFORMED = [
    ("read one byte short", h("01 03 02 01 00 00 10"),
     dict(type="1", area="3", address="258"), "tavrix.bad_size"),
    ("write reply with a trailing byte", h("04 01 02 03 04 05 00 00 07 09"),
     dict(type="4", area="1", address="84148994", length="0", status="7"), "tavrix.bad_size"),
    ("data counting more than it holds", h("05 0a 00 01 02 03"),
     dict(type="5", length="10", data="010203"), "tavrix.bad_size"),
    ("register reply without its result", h("07"), dict(type="7"), "tavrix.bad_size"),
    ("unknown type", h("09 01 02"), dict(type="9"), "tavrix.unknown_type"),
]


def write_pcap(directory, datagrams, source_port=CLIENT_PORT, destination_port=SERVER_PORT):
    """One UDP frame per datagram, in order."""
    text = os.path.join(directory, "frames.txt")
    pcap = os.path.join(directory, "frames.pcap")
    with open(text, "w") as out:
        for datagram in datagrams:
            for offset in range(0, len(datagram), 16):
                chunk = datagram[offset:offset + 16]
                out.write("%06x %s\n" % (offset, " ".join("%02x" % b for b in chunk)))
    run(["text2pcap", "-q", "-u", "%d,%d" % (source_port, destination_port), text, pcap])
    return pcap


def run(command):
    done = subprocess.run(command, capture_output=True, text=True)
    # tshark warns about running as root; text2pcap -q still prints a rule.
    errors = [line for line in done.stderr.splitlines()
              if line.strip().strip("-") and "Running as user" not in line]
    if done.returncode != 0 or errors:
        raise AssertionError("%s failed (%d):\n%s" % (command[0], done.returncode, "\n".join(errors)))
    return done.stdout


def dissect(pcap, options=(), extra_fields=()):
    """Returns one dict per frame: field name -> value text (absent when empty)."""
    names = FIELDS + list(extra_fields)
    command = ["tshark", "-n", "-X", "lua_script:" + SCRIPT, "-r", pcap, "-T", "fields",
               "-E", "separator=|", "-E", "occurrence=a", "-e", "frame.number"]
    for option in options:
        command += list(option)
    for name in names:
        command += ["-e", name if "." in name else "tavrix." + name]
    frames = []
    for line in run(command).splitlines():
        values = line.split("|")
        frame = {}
        for name, value in zip(names, values[1:]):
            if value:
                frame[name] = value.replace(":", "")
        frames.append(frame)
    return frames


PORT_PREFERENCE = [("-o", "tavrix.port:%d" % SERVER_PORT)]


class DissectorTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="tavrix-dissector-")
        self.addCleanup(shutil.rmtree, self.directory)

    def pcap(self, datagrams, **ports):
        return write_pcap(self.directory, datagrams, **ports)

    def test_every_type_on_the_preference_port(self):
        frames = dissect(self.pcap([d for _, d, _ in WELL_FORMED]), PORT_PREFERENCE,
                         extra_fields=["tavrix.bad_size"])
        self.assertEqual(len(frames), len(WELL_FORMED))
        for (name, _, expected), frame in zip(WELL_FORMED, frames):
            with self.subTest(name):
                self.assertEqual(frame, expected)

    def test_pushed_messages_from_the_server_port(self):
        pushed = [(d, e) for name, d, e in WELL_FORMED if name in ("write of 7992 bytes", "data")]
        frames = dissect(self.pcap([d for d, _ in pushed], source_port=SERVER_PORT,
                                   destination_port=CLIENT_PORT), PORT_PREFERENCE)
        self.assertEqual(frames, [e for _, e in pushed])

    def test_malformed_frames_are_marked(self):
        frames = dissect(self.pcap([d for _, d, _, _ in MALFORMED]), PORT_PREFERENCE,
                         extra_fields=["tavrix.bad_size", "tavrix.unknown_type"])
        for (name, _, expected, expert), frame in zip(MALFORMED, frames):
            with self.subTest(name):
                marked = dict(frame)
                self.assertIn(expert, marked)
                del marked[expert]
                self.assertEqual(marked, expected)

    def test_no_port_no_decoding(self):
        frames = dissect(self.pcap([d for _, d, _ in WELL_FORMED]))
        self.assertEqual(frames, [{}] * len(WELL_FORMED))

    def test_decode_as(self):
        frames = dissect(self.pcap([h("06 02")]), [("-d", "udp.port==%d,tavrix" % SERVER_PORT)])
        self.assertEqual(frames, [dict(type="6", registration="2")])

    def test_heuristic_takes_only_exact_sizes_when_on(self):
        datagrams = [d for _, d, _ in WELL_FORMED] + [d for _, d, _, _ in MALFORMED]
        pcap = self.pcap(datagrams, source_port=41000, destination_port=42000)
        self.assertEqual(dissect(pcap), [{}] * len(datagrams), "heuristic must be off by default")
        frames = dissect(pcap, [("-o", "tavrix.heuristic:TRUE")])
        expected = [e for _, _, e in WELL_FORMED] + [{}] * len(MALFORMED)
        self.assertEqual(frames, expected)


def main():
    global SCRIPT
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    if shutil.which("tshark") is None or shutil.which("text2pcap") is None:
        print("tshark or text2pcap not installed: skipped")
        sys.exit(77)
    unittest.main()


if __name__ == "__main__":
    main()
