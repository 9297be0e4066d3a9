"""The shared vectors (bindings/vectors.json) through the Python kit, against
their peer (bindings/vector_peer.py): each case's result or error, and the
datagram the peer received (or that none came). One build per test class;
CTest runs each in its own process.

The kit takes no text for data (bytes-like only): every case whose data is
{"text": ...} expects BadArgument, nothing sent.
"""
import json
import os
import sys
import unittest

from support import library_path

import tavrix

BINDINGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
sys.path.insert(0, BINDINGS)
from run_vectors_c import Peer  # noqa: E402 (the peer's runner, beside the vectors)

ERRORS = {name: getattr(tavrix, name) for name in (
    "NoAnswer", "Refused", "NotConnected", "ConnectFailed", "SendFailed", "BadArgument")}


def argument(value):
    """A case's data as the kit takes it: bytes for {"hex"}, the text itself
    for {"text"} (which the kit turns away), any other JSON value as it is."""
    if isinstance(value, dict) and "hex" in value:
        return bytes.fromhex(value["hex"])
    if isinstance(value, dict) and "text" in value:
        return value["text"]
    return value


def call(client, case):
    args = case["args"]
    if case["call"] == "register":
        return client.register(args["registration"])
    if case["call"] == "read":
        return client.read(args["area"], args["address"], args["length"])
    if case["call"] == "write":
        return client.write(args["area"], args["address"], argument(args["data"]))
    return client.send(argument(args["data"]))


def expected(case):
    """(error name or None, result or None, wire hex or None) for this kit."""
    data = case["args"].get("data")
    if isinstance(data, dict) and "text" in data:
        return "BadArgument", None, None
    wire = case["wire"] and "".join(case["wire"].split()).lower()
    if "error" in case:
        return case["error"], None, wire
    result = case["result"]
    if "hex" in result:
        return None, bytes.fromhex(result["hex"]), wire
    return None, result.get("int"), wire


class Vectors:
    BUILD = None

    def test_every_case_of_the_build(self):
        with open(os.path.join(BINDINGS, "vectors.json"), encoding="utf-8") as file:
            vectors = json.load(file)
        marker = bytes.fromhex(vectors["marker"]["hex"])
        marker_wire = vectors["marker"]["wire"]
        cases = [c for c in vectors["cases"] if c["build"] in (self.BUILD, "both")]
        cases.sort(key=lambda c: c.get("connected", True))  # the unconnected ones first
        self.assertTrue(cases)

        client = tavrix.load(self.BUILD, library_path(self.BUILD))
        client.close()
        peer = Peer()
        self.addCleanup(peer.stop)
        self.addCleanup(client.close)
        for case in cases:
            if case.get("connected", True) and not client.connected:
                client.connect("127.0.0.1", peer.port)
                client.send(marker)  # what the unconnected cases sent comes before it
                self.assertEqual(peer.received_until(marker_wire), [], "sent before connect")
            with self.subTest(case["name"]):
                self.check(client, peer, case, marker, marker_wire)

    def check(self, client, peer, case, marker, marker_wire):
        error, result, wire = expected(case)
        try:
            got = call(client, case)
        except tavrix.TavrixError as raised:
            if error is None:
                raise
            self.assertIsInstance(raised, ERRORS[error])
            if "message" in case:
                self.assertIn(case["message"], str(raised))
        else:
            self.assertIsNone(error, "no %s raised; returned %r" % (error, got))
            self.assertEqual(got, result)
        if not client.connected:
            return
        client.send(marker)
        sends = 3 if error == "NoAnswer" and self.BUILD == "threaded" else 1
        self.assertEqual(peer.received_until(marker_wire), [] if wire is None else [wire] * sends)


class ThreadedVectors(Vectors, unittest.TestCase):
    BUILD = "threaded"


class DirectVectors(Vectors, unittest.TestCase):
    BUILD = "direct"


if __name__ == "__main__":
    unittest.main()
