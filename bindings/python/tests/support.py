"""Test support: the reference server in a child process, a raw UDP peer
that plays a second client, and the library paths CTest hands over.

Environment (set by CTest): TAVRIX_SERVER, TAVRIX_THREADED_LIBRARY,
TAVRIX_DIRECT_LIBRARY, TAVRIX_SESSION_LIBRARY; TAVRIX_TEST_INSTALLED=1 tests the package the
interpreter has installed instead of the one in this source tree.
"""
import ctypes
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

if not os.environ.get("TAVRIX_TEST_INSTALLED"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))

READY = re.compile(r"listening on ([0-9.]+):([0-9]+)")


def library_path(build):
    variable = "TAVRIX_%s_LIBRARY" % build.upper()
    path = os.environ.get(variable)
    if not path:
        raise unittest.SkipTest("%s not set" % variable)
    return path


def _end_with_parent():
    """In the server's process: SIGTERM when the test process dies, so a test
    killed by its timeout leaves no server behind."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


class ReferenceServer:
    """tavrix-server on 127.0.0.1 and a port of the system's choosing."""

    def __init__(self, *options):
        program = os.environ.get("TAVRIX_SERVER")
        if not program:
            raise unittest.SkipTest("TAVRIX_SERVER not set")
        self.process = subprocess.Popen([program, "--address", "127.0.0.1", "--port", "0"]
                                        + list(options), stdout=subprocess.PIPE, text=True,
                                        preexec_fn=_end_with_parent)
        line = self.process.stdout.readline()
        match = READY.search(line)
        if not match:
            self.stop()
            raise RuntimeError("tavrix-server did not report its port: %r" % line)
        self.port = int(match.group(2))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)
        self.process.stdout.close()


class RawClient:
    """A second client of the server, speaking the messages by hand."""

    def __init__(self, server_port):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(2.0)
        self.server = ("127.0.0.1", server_port)

    def exchange(self, datagram):
        self.socket.sendto(datagram, self.server)
        return self.socket.recv(8192)

    def send(self, datagram):
        self.socket.sendto(datagram, self.server)

    def close(self):
        self.socket.close()


class SilentPeer:
    """A server that answers only when the test says so: it shows what the
    client sent and when."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(5.0)
        self.port = self.socket.getsockname()[1]
        self.client = None

    def receive(self):
        """The next datagram (waits up to 5 s)."""
        datagram, self.client = self.socket.recvfrom(8192)
        return datagram

    def answer_read(self, request, data):
        self.socket.sendto(b"\x02" + request[1:8] + data, self.client)

    def answer_write(self, request, status):
        self.socket.sendto(b"\x04" + request[1:8] + bytes([status]), self.client)

    def answer_register(self, result):
        self.socket.sendto(bytes([7, result]), self.client)

    def close(self):
        self.socket.close()


def wait_for(poll, timeout=2.0):
    """Calls poll() until it returns something other than None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = poll()
        if value is not None:
            return value
        time.sleep(0.005)
    return None


class ServerTestCase(unittest.TestCase):
    """A fresh server per test; the client is connected to it and registered."""

    BUILD = None

    def setUp(self):
        import tavrix
        self.tavrix = tavrix
        self.client = tavrix.load(self.BUILD, library_path(self.BUILD))
        self.server = ReferenceServer()
        self.addCleanup(self.server.stop)
        self.client.connect("127.0.0.1", self.server.port, 0)
        self.addCleanup(self.client.close)

    def second_client(self):
        """A raw client, registered, so the server pushes to the client under
        test whatever the raw one stores or sends."""
        raw = RawClient(self.server.port)
        self.addCleanup(raw.close)
        self.assertEqual(raw.exchange(b"\x06\x01"), b"\x07\x01")
        return raw
