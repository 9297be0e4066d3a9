"""The binding over the direct build, against the reference server."""
import time
import unittest

from support import ServerTestCase, library_path, wait_for

import tavrix

OUTSIDE = 0xFFFFFF00  # beyond every area of the server: reads go unanswered


class ArgumentChecks(unittest.TestCase):
    def setUp(self):
        self.client = tavrix.load("direct", library_path("direct"))

    def test_out_of_range_arguments_raise_value_error(self):
        cases = [
            ("read 7993", lambda c: c.read(0, 0, 7993)),
            ("write 7993 bytes", lambda c: c.write(0, 0, bytes(7993))),
            ("send 7998 bytes", lambda c: c.send(bytes(7998))),
            ("register -1", lambda c: c.register(-1)),
            ("connect local port -1", lambda c: c.connect("127.0.0.1", 9, -1)),
        ]
        for name, call in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    call(self.client)

    def test_every_call_declared_and_no_close(self):
        for name in ("Mem_Connect", "Mem_TransData", "Mem_Receive", "Mem_Reg", "Mem_Read",
                     "Mem_Write"):
            with self.subTest(name):
                self.assertIsNotNone(getattr(self.client.library, name).argtypes)
        self.assertFalse(hasattr(self.client, "close"))

    def test_the_other_build_is_turned_away(self):
        with self.assertRaises(OSError):
            tavrix.load("threaded", library_path("direct"))


class WithServer(ServerTestCase):
    BUILD = "direct"

    def test_register_write_read(self):
        self.assertIn(self.client.register(1), (1, 2))
        self.assertEqual(self.client.register(1), 2)
        self.assertEqual(self.client.write(3, 0x102, b"hello"), 1)
        self.assertEqual(self.client.read(3, 0x102, 5), b"hello")
        self.assertEqual(self.client.read(3, 0x102, 0), b"")

    def test_largest_data_message_is_sent(self):
        self.client.send(bytes(tavrix.DIRECT_MAX_DATA))  # 7997 bytes: this build's limit

    def test_write_status_zero_is_a_result(self):
        self.assertEqual(self.client.write(0, OUTSIDE, b"x"), 0)

    def test_unanswered_read_raises_no_answer(self):
        start = time.monotonic()
        with self.assertRaises(tavrix.NoAnswer):
            self.client.read(0, OUTSIDE, 4)
        self.assertGreater(time.monotonic() - start, 0.9)

    def test_pushed_messages_arrive_as_records(self):
        self.client.register(1)
        other = self.second_client()
        self.assertEqual(other.exchange(b"\x03\x02\x10\x01\x00\x00\x03\x00abc")[:1], b"\x04")
        other.send(b"\x05\x02\x00xy")
        pushed = [wait_for(self.client.receive) for _ in range(2)]
        self.assertEqual(pushed, [tavrix.PushedMessage(2, 0x110, b"abc"),
                                  tavrix.PushedMessage(0, 0, b"xy")])
        self.assertIsNone(self.client.receive())


if __name__ == "__main__":
    unittest.main()
