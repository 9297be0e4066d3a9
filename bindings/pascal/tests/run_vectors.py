#!/usr/bin/env python3
"""The C-level cases of the shared vectors (bindings/vectors.json, those with
a "c" member) through the Pascal unit: vector_calls, compiled for one build,
makes each call and prints its result; the checks are those of
bindings/run_vectors_c.py (the result, the destination of a read, the bytes
the peer received), so the Pascal declarations are held to what the library
itself does. The unit gives the calls bare, so the kits' own cases (bad
types, calls before connect the library would wait for) do not apply.

    run_vectors.py threaded|direct COMMAND...
COMMAND runs vector_calls (under wine for the Windows build).
"""
import ctypes
import json
import os
import subprocess
import sys

BINDINGS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, BINDINGS)
import run_vectors_c  # noqa: E402 (beside the vectors)


class PascalCalls:
    """The calls run_vectors_c makes on a library, made by vector_calls."""

    def __init__(self, command):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise AssertionError("vector_calls ended at %r" % line)
        return answer.split()

    @staticmethod
    def hex_of(buffer, length):
        return bytes(buffer)[:length].hex() or "-"

    def Mem_Connect(self, address, port, local_port):
        assert address == b"127.0.0.1" and local_port == 0
        return int(self.ask("connect %d" % port)[0])

    def Mem_Reg(self, registration):
        return int(self.ask("reg %d" % registration)[0])

    def Mem_Read(self, area, address, length, destination):
        result, data = self.ask("read %d %d %d" % (area, address, length))
        if data != "-":
            ctypes.memmove(destination, bytes.fromhex(data), len(data) // 2)
        return int(result)

    def Mem_Write(self, area, source, address, length):
        return int(self.ask("write %d %d %s" % (area, address, self.hex_of(source, length)))[0])

    def Mem_TransData(self, data, length):
        return int(self.ask("send %s" % self.hex_of(data, length))[0])

    def stop(self):
        self.process.stdin.close()
        return self.process.wait(timeout=30)


def main(build, command):
    with open(os.path.join(BINDINGS, "vectors.json"), encoding="utf-8") as file:
        vectors = json.load(file)
    marker = (bytes.fromhex(vectors["marker"]["hex"]), vectors["marker"]["wire"])
    cases = [case for case in vectors["cases"]
             if "c" in case and case["build"] in (build, "both")]
    cases.sort(key=lambda case: case.get("connected", True))  # unconnected ones first
    calls = PascalCalls(command)
    peer = run_vectors_c.Peer()
    failed = 0
    connected = False
    try:
        for case in cases:
            if case.get("connected", True) and not connected:
                if calls.Mem_Connect(b"127.0.0.1", peer.port, 0) != 1:
                    raise AssertionError("Mem_Connect to the peer failed")
                connected = True
            if not case.get("connected", True):
                result, _ = run_vectors_c.call(calls, case)
                faults = [] if result == case["c"]["returns"] else [
                    "returned %d, not %d" % (result, case["c"]["returns"])]
            else:
                faults = run_vectors_c.check(calls, peer, marker, case, build)
            print("%s %s%s" % ("not ok" if faults else "ok", case["name"],
                               "".join("\n  # " + fault for fault in faults)))
            failed += bool(faults)
    finally:
        status = calls.stop()
        peer.stop()
    if status != 0:
        print("vector_calls exited with %d" % status)
    print("%d of %d cases of the %s build passed through the Pascal unit"
          % (len(cases) - failed, len(cases), build))
    return 1 if failed or status or not cases else 0


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in ("threaded", "direct"):
        print("usage: run_vectors.py threaded|direct COMMAND...", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
