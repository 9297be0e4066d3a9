"""Test support: the reference server in a child process, a raw UDP peer
that plays a second client, peers that answer when the test says so
(SilentPeer) or after a delay on the test's own event loop (LoopPeer), and
the library paths CTest hands over.

Environment (set by CTest): TAVRIX_SERVER, TAVRIX_THREADED_LIBRARY,
TAVRIX_DIRECT_LIBRARY, TAVRIX_SESSION_LIBRARY; TAVRIX_TEST_INSTALLED=1 tests the package the
interpreter has installed instead of the one in this source tree.
"""
import asyncio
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


def block_of(address, length):
    """The bytes LoopPeer answers a read with: the address's low byte on."""
    return bytes((address + index) & 0xFF for index in range(length))


class LoopPeer(asyncio.DatagramProtocol):
    """A server on the test's own event loop, so no thread of its own: it
    answers each request `delay` seconds after it came (None: it holds them
    until answer_held()), a read with block_of() its address, a write with
    status 1, a registration with 1, and counts the requests left
    unanswered at once."""

    def __init__(self, delay):
        self.delay = delay
        self.requests = []
        self.held = []
        self.unanswered = self.most_unanswered = 0
        self.transport = self.client = None
        self._came = asyncio.Event()

    @classmethod
    async def start(cls, delay=0.0):
        _, peer = await asyncio.get_running_loop().create_datagram_endpoint(
            lambda: cls(delay), local_addr=("127.0.0.1", 0))
        return peer

    @property
    def port(self):
        return self.transport.get_extra_info("sockname")[1]

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, datagram, client):
        self.client = client
        self.requests.append(datagram)
        self._came.set()
        if datagram[0] not in (1, 3, 6):
            return
        self.unanswered += 1
        self.most_unanswered = max(self.most_unanswered, self.unanswered)
        if self.delay is None:
            self.held.append(datagram)
        else:
            asyncio.get_running_loop().call_later(self.delay, self.answer, datagram)

    async def saw(self, count):
        """Waits until `count` datagrams have come in all."""
        while len(self.requests) < count:
            self._came.clear()
            await self._came.wait()

    def answer_held(self):
        held, self.held = self.held, []
        for request in held:
            self.answer(request)

    def addresses(self):
        """The address of each read or write that came, in order."""
        return [int.from_bytes(request[2:6], "little") for request in self.requests
                if request[0] in (1, 3)]

    def answer(self, request):
        self.unanswered -= 1
        if request[0] == 1:
            address, length = (int.from_bytes(request[2:6], "little"),
                               int.from_bytes(request[6:8], "little"))
            reply = b"\x02" + request[1:8] + block_of(address, length)
        elif request[0] == 3:
            reply = b"\x04" + request[1:8] + b"\x01"
        else:
            reply = b"\x07\x01"
        self.transport.sendto(reply, self.client)

    def push_data(self, payload):
        """A data message to the client that last sent."""
        self.transport.sendto(b"\x05" + len(payload).to_bytes(2, "little") + payload, self.client)

    def close(self):
        self.transport.close()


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
