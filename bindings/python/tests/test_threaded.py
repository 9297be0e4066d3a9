"""The binding over the threaded build, against the reference server and a
peer that answers when the test says so."""
import ctypes
import threading
import time
import unittest

from aio_cases import AioCases
from support import ServerTestCase, SilentPeer, library_path, wait_for

import tavrix
from tavrix import client as client_module

CALLS = [
    ("register", lambda c: c.register(1)),
    ("read", lambda c: c.read(3, 0x10, 4)),
    ("write", lambda c: c.write(3, 0x10, b"ab")),
    ("send", lambda c: c.send(b"ab")),
]


class ArgumentChecks(unittest.TestCase):
    """Checked before the call: nothing reaches the library, so nothing is sent
    and no connection is needed. (The shared vectors hold the cases of
    register, read, write and send.)"""

    def setUp(self):
        self.client = tavrix.load("threaded", library_path("threaded"))

    def test_connect_arguments(self):
        cases = [
            ("port 65536", ("127.0.0.1", 65536)),
            ("port as text", ("127.0.0.1", "9100")),
            ("local port -1", ("127.0.0.1", 9, -1)),
            ("three fields", ("127.0.0", 9)),
            ("field 256", ("127.0.0.256", 9)),
            ("host name", ("localhost", 9)),
            ("address as a number", (0x7F000001, 9)),
            ("address as bytes", (b"127.0.0.1", 9)),
        ]
        for name, arguments in cases:
            with self.subTest(name):
                with self.assertRaises(tavrix.BadArgument):
                    self.client.connect(*arguments)
                self.assertFalse(self.client.connected)

    def test_bad_arguments_are_value_errors_that_say_what_to_pass(self):
        with self.assertRaises(ValueError) as raised:
            self.client.write(0, 0, "text")
        self.assertIn("encode", str(raised.exception))
        with self.assertRaises(tavrix.BadArgument) as raised:
            self.client.read("7", 0, 1)
        self.assertEqual(str(raised.exception), "area must be an integer 0 to 255, not the string '7'")

    def test_every_call_declared(self):
        for name in ("Mem_Connect", "Mem_TransData", "Mem_Receive", "Mem_Close", "Mem_Reg",
                     "Mem_Read", "Mem_Write"):
            with self.subTest(name):
                self.assertIsNotNone(getattr(self.client.library, name).argtypes)

    def test_the_other_build_is_turned_away(self):
        with self.assertRaises(OSError):
            tavrix.load("direct", library_path("threaded"))

    def test_same_library_same_client(self):
        self.assertIs(tavrix.load("threaded", library_path("threaded")), self.client)


class NotConnected(unittest.TestCase):
    def test_after_close_every_call_is_turned_away_at_once(self):
        client = tavrix.load("threaded", library_path("threaded"))
        peer = SilentPeer()
        self.addCleanup(peer.close)
        with client:
            client.connect("127.0.0.1", peer.port)
            self.assertTrue(client.connected)
        self.assertFalse(client.connected)  # `with` closed it
        for name, call in CALLS:
            with self.subTest(name):
                start = time.monotonic()
                with self.assertRaises(tavrix.NotConnected):
                    call(client)
                self.assertLess(time.monotonic() - start, 0.5)
        self.assertIsNone(client.receive())
        # Nothing was sent: the next datagram the peer sees is the marker.
        client.connect("127.0.0.1", peer.port)
        self.addCleanup(client.close)
        client.send(b"marker")
        self.assertEqual(peer.receive(), b"\x05\x06\x00marker")


class WithServer(ServerTestCase):
    BUILD = "threaded"

    def test_register_write_read(self):
        self.assertEqual(self.client.register(1), 1)
        self.assertEqual(self.client.register(1), 2)  # already registered
        self.assertEqual(self.client.write(3, 0x102, b"hello"), 1)
        self.assertEqual(self.client.read(3, 0x102, 5), b"hello")
        self.assertEqual(self.client.write(3, 0x102, bytearray(b"J")), 1)
        self.assertEqual(self.client.read(3, 0x102, 5), b"Jello")

    def test_largest_block(self):
        block = bytes(i % 251 for i in range(tavrix.MAX_BLOCK))
        self.assertEqual(self.client.write(1, 0, memoryview(block)), 1)
        self.assertEqual(self.client.read(1, 0, tavrix.MAX_BLOCK), block)

    def test_pushed_messages_arrive_as_the_library_hands_them_over(self):
        self.client.register(1)
        other = self.second_client()
        self.assertEqual(other.exchange(b"\x03\x02\x10\x00\x00\x00\x03\x00abc")[:1], b"\x04")
        other.send(b"\x05\x02\x00xy")
        pushed = [wait_for(self.client.receive) for _ in range(2)]
        self.assertEqual(pushed, [tavrix.PushedMessage(b"\x02\x10\x00\x00\x00\x03\x00abc"),
                                  tavrix.PushedMessage(b"\x02\x00xy")])
        self.assertEqual((pushed[0].area, pushed[0].address), (None, None))
        self.assertIsNone(self.client.receive())

    def test_send_reaches_the_other_client(self):
        self.client.register(1)
        other = self.second_client()
        self.client.send(b"to the other")
        self.assertEqual(other.socket.recv(8192), b"\x05\x0c\x00to the other")


class Turns(unittest.TestCase):
    """Calls of one kind, from any thread, wait their turn; Refused comes only
    from the library, for a request made outside the package."""

    def setUp(self):
        self.client = tavrix.load("threaded", library_path("threaded"))
        self.peer = SilentPeer()
        self.addCleanup(self.peer.close)
        self.client.connect("127.0.0.1", self.peer.port)
        self.addCleanup(self.client.close)

    def test_four_threads_reading_at_once_wait_their_turn(self):
        results = {}

        def read(index):
            try:
                results[index] = self.client.read(3, 0x100 * index, 4)
            except Exception as error:  # noqa: BLE001 (reported below)
                results[index] = error

        threads = [threading.Thread(target=read, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        # One read in the library, three waiting for their turn (a refused
        # one would have ended instead).
        turns = client_module.THREADED_TURNS["read"]
        self.assertTrue(wait_for(lambda: turns.queued == 4 or None), results)
        answered = set()
        while len(answered) < 4:
            request = self.peer.receive()
            if request[:1] == b"\x01" and request not in answered:  # a resend once answered
                answered.add(request)
                address = int.from_bytes(request[2:6], "little")
                self.peer.answer_read(request, address.to_bytes(4, "little"))
        for thread in threads:
            thread.join()
        self.assertEqual(results, {i: (0x100 * i).to_bytes(4, "little") for i in range(4)})

    def test_a_read_made_outside_the_package_makes_the_library_refuse(self):
        outside = threading.Thread(target=self.client.library.Mem_Read,
                                   args=(0, 0, 4, (ctypes.c_uint8 * 4)()))
        outside.start()
        request = self.peer.receive()  # from now on the library holds the read kind
        with self.assertRaises(tavrix.Refused):
            self.client.read(0, 0, 4)
        self.peer.answer_read(request, b"abcd")
        outside.join()


class Aio(AioCases, ServerTestCase):
    BUILD = "threaded"


if __name__ == "__main__":
    unittest.main()
