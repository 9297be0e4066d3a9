"""The binding over the threaded build, against the reference server."""
import ctypes
import socket
import threading
import time
import unittest

from support import ServerTestCase, library_path, wait_for

import tavrix

OUTSIDE = 0xFFFFFF00  # beyond every area of the server: reads go unanswered


class ArgumentChecks(unittest.TestCase):
    """Checked before the call: nothing reaches the library, so nothing is sent
    and no connection is needed."""

    def setUp(self):
        self.client = tavrix.load("threaded", library_path("threaded"))

    def test_out_of_range_arguments_raise_value_error(self):
        cases = [
            ("read 7993", lambda c: c.read(0, 0, 7993)),
            ("read -1", lambda c: c.read(0, 0, -1)),
            ("read area 256", lambda c: c.read(256, 0, 1)),
            ("read address 2**32", lambda c: c.read(0, 1 << 32, 1)),
            ("write 7993 bytes", lambda c: c.write(0, 0, bytes(7993))),
            ("send 7997 bytes", lambda c: c.send(bytes(7997))),
            ("register 256", lambda c: c.register(256)),
            ("connect port 65536", lambda c: c.connect("127.0.0.1", 65536)),
            ("connect bad text", lambda c: c.connect("127.0.0", 9)),
        ]
        for name, call in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    call(self.client)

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


class Unconnected(unittest.TestCase):
    def test_send_fails_and_nothing_waits(self):
        client = tavrix.load("threaded", library_path("threaded"))
        client.close()
        with self.assertRaises(tavrix.SendFailed):
            client.send(b"abc")
        self.assertIsNone(client.receive())


class WithServer(ServerTestCase):
    BUILD = "threaded"

    def test_register_write_read(self):
        self.assertEqual(self.client.register(1), 1)
        self.assertEqual(self.client.register(1), 2)  # already registered
        self.assertEqual(self.client.write(3, 0x102, b"hello"), 1)
        self.assertEqual(self.client.read(3, 0x102, 5), b"hello")
        self.assertEqual(self.client.read(3, 0x102, 0), b"")

    def test_largest_block(self):
        block = bytes(i % 251 for i in range(tavrix.MAX_BLOCK))
        self.assertEqual(self.client.write(1, 0, block), 1)
        self.assertEqual(self.client.read(1, 0, tavrix.MAX_BLOCK), block)

    def test_write_status_zero_is_a_result(self):
        self.assertEqual(self.client.write(0, OUTSIDE, b"x"), 0)

    def test_unanswered_read_raises_no_answer(self):
        start = time.monotonic()
        with self.assertRaises(tavrix.NoAnswer):
            self.client.read(0, OUTSIDE, 4)
        self.assertGreater(time.monotonic() - start, 2.9)

    def test_second_read_while_one_waits_is_refused(self):
        # One read through the binding, one straight through the library: the
        # binding's own check and the library's refusal both become Refused.
        # Each unanswered read waits about 3 s, so the second read has time.
        waiting = threading.Thread(target=self.assertRaises, args=(tavrix.NoAnswer,
                                   self.client.read, 0, OUTSIDE, 4))
        waiting.start()
        self.assertTrue(wait_for(lambda: self.client._kinds["read"].locked() or None))
        with self.assertRaises(tavrix.Refused):
            self.client.read(0, 0, 4)
        self.assertEqual(self.client.write(0, 0, b"w"), 1)  # other kinds go ahead
        waiting.join()

        # The raw read goes to a silent peer, which shows when its request
        # has gone out: from then on the library holds the read kind.
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.settimeout(2.0)
        self.client.connect("127.0.0.1", silent.getsockname()[1], 0)
        raw_read = threading.Thread(target=self.client.library.Mem_Read,
                                    args=(0, OUTSIDE, 4, (ctypes.c_uint8 * 4)()))
        raw_read.start()
        self.assertEqual(silent.recv(8192)[:1], b"\x01")  # the read request
        with self.assertRaises(tavrix.Refused):
            self.client.read(0, 0, 4)
        raw_read.join()

    def test_pushed_messages_arrive_as_raw_bytes(self):
        self.client.register(1)
        other = self.second_client()
        self.assertEqual(other.exchange(b"\x03\x02\x10\x00\x00\x00\x03\x00abc")[:1], b"\x04")
        other.send(b"\x05\x02\x00xy")
        pushed = [wait_for(self.client.receive) for _ in range(2)]
        self.assertEqual(pushed, [b"\x02\x10\x00\x00\x00\x03\x00abc", b"\x02\x00xy"])
        self.assertIsNone(self.client.receive())

    def test_send_reaches_the_other_client(self):
        self.client.register(1)
        other = self.second_client()
        self.client.send(b"to the other")
        self.assertEqual(other.socket.recv(8192), b"\x05\x0c\x00to the other")


if __name__ == "__main__":
    unittest.main()
