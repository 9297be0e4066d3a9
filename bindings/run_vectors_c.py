#!/usr/bin/env python3
"""Runs the C-level cases of bindings/vectors.json (those with a "c" member)
against one build of the library itself, through ctypes, and the peer
bindings/vector_peer.py: each call's result, the bytes on the wire, and what
a read writes to its destination. One build per process.

    run_vectors_c.py threaded|direct LIBRARY [VECTORS]
"""
import ctypes
import json
import os
import select
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LINE_WAIT_S = 10.0  # far above the longest wait of a call (three sends of 1 s)


class Peer:
    def __init__(self):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "vector_peer.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.pending = b""
        self.port = int(self.line().split()[1])

    def line(self):
        """The peer's next line; its output is read unbuffered, so that the
        wait for a line is a wait on the pipe itself."""
        out = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            ready, _, _ = select.select([out], [], [], LINE_WAIT_S)
            chunk = os.read(out, 65536) if ready else b""
            if not chunk:
                raise AssertionError("the peer said nothing for %g s" % LINE_WAIT_S
                                     if not ready else "the peer ended")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("ascii").strip()

    def received_until(self, marker_wire):
        """The hex of every datagram the peer received before the marker."""
        seen = []
        while True:
            line = self.line()
            if not line.startswith("recv "):
                raise AssertionError("the peer printed %r" % line)
            if line[5:] == marker_wire:
                return seen
            seen.append(line[5:])

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def data_bytes(data):
    if "hex" in data:
        return bytes.fromhex(data["hex"])
    return data["text"].encode("utf-8")


def signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def buffer_of(data):
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))


def call(library, case):
    """Makes the case's call; returns (result, destination bytes or None)."""
    args = case["args"]
    kind = case["call"]
    if kind == "register":
        return library.Mem_Reg(signed32(args["registration"])), None
    if kind == "read":
        length = signed32(args["length"])
        destination = (ctypes.c_uint8 * max(length, 1))()
        result = library.Mem_Read(signed32(args["area"]), signed32(args["address"]), length,
                                  destination)
        return result, bytes(destination[:max(length, 0)])
    data = data_bytes(args["data"])
    if kind == "write":
        return library.Mem_Write(signed32(args["area"]), buffer_of(data),
                                 signed32(args["address"]), len(data)), None
    return library.Mem_TransData(buffer_of(data), len(data)), None


def normal(hex_text):
    return None if hex_text is None else "".join(hex_text.split()).lower()


def check(library, peer, marker, case, build):
    """The faults of one case, as text; empty when it passed. `marker` is
    (its bytes, its wire)."""
    expected = case["c"]
    wire = normal(expected.get("wire", case["wire"]))
    result, destination = call(library, case)
    faults = []
    if result != expected["returns"]:
        faults.append("returned %d, not %d" % (result, expected["returns"]))
    if destination is not None and result > 0:
        want = expected.get("hex", case.get("result", {}).get("hex"))
        if want is not None and destination.hex() != normal(want):
            faults.append("destination %s…, not %s…" % (destination.hex()[:32], normal(want)[:32]))
    marker_bytes, marker_wire = marker
    if library.Mem_TransData(buffer_of(marker_bytes), len(marker_bytes)) != 1:
        faults.append("the marker was not sent")
        return faults
    seen = peer.received_until(normal(marker_wire))
    sends = 3 if build == "threaded" and expected["returns"] == -1 and wire else 1
    want_seen = [] if wire is None else [wire] * sends
    if seen != want_seen:
        faults.append("the peer received %s, not %s" % (
            [s[:40] for s in seen], [s[:40] for s in want_seen]))
    return faults


def main():
    build, path = sys.argv[1], sys.argv[2]
    vectors_path = sys.argv[3] if len(sys.argv) > 3 else os.path.join(HERE, "vectors.json")
    with open(vectors_path, encoding="utf-8") as file:
        vectors = json.load(file)
    marker = (bytes.fromhex(vectors["marker"]["hex"]), vectors["marker"]["wire"])
    cases = [case for case in vectors["cases"]
             if "c" in case and case["build"] in (build, "both")]
    cases.sort(key=lambda case: case.get("connected", True))  # unconnected ones first

    library = ctypes.CDLL(path)
    for name in ("Mem_Reg", "Mem_Read", "Mem_Write", "Mem_TransData", "Mem_Connect"):
        getattr(library, name).restype = ctypes.c_int32
    library.Mem_Connect.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]
    library.Mem_Reg.argtypes = [ctypes.c_int32]
    bytes_p = ctypes.POINTER(ctypes.c_uint8)
    library.Mem_Read.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, bytes_p]
    library.Mem_Write.argtypes = [ctypes.c_int32, bytes_p, ctypes.c_int32, ctypes.c_int32]
    library.Mem_TransData.argtypes = [bytes_p, ctypes.c_int32]

    peer = Peer()
    failed = 0
    connected = False
    try:
        for case in cases:
            if case.get("connected", True) and not connected:
                if library.Mem_Connect(b"127.0.0.1", peer.port, 0) != 1:
                    raise AssertionError("Mem_Connect to the peer failed")
                connected = True
            if not case.get("connected", True):
                # Before connect nothing reaches the peer; the marker cannot
                # go either, so only the result is checked.
                result, _ = call(library, case)
                faults = [] if result == case["c"]["returns"] else [
                    "returned %d, not %d" % (result, case["c"]["returns"])]
            else:
                faults = check(library, peer, marker, case, build)
            print("%s %s%s" % ("not ok" if faults else "ok", case["name"],
                               "".join("\n  # " + fault for fault in faults)))
            failed += bool(faults)
    finally:
        if hasattr(library, "Mem_Close"):
            library.Mem_Close()
        peer.stop()
    print("%d of %d cases of the %s build passed" % (len(cases) - failed, len(cases), build))
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    sys.exit(main())
