"""The binding over the direct build, against the reference server."""
import threading
import unittest

from aio_cases import AioCases
from support import ServerTestCase, SilentPeer, library_path, wait_for

import tavrix


class ArgumentChecks(unittest.TestCase):
    def setUp(self):
        self.client = tavrix.load("direct", library_path("direct"))

    def test_connect_arguments(self):
        for arguments in [("127.0.0.1", -1), ("127.0.0.1", 9, 65536), ("127.0.0.1 ", 9), (None, 9)]:
            with self.subTest(arguments):
                with self.assertRaises(tavrix.BadArgument):
                    self.client.connect(*arguments)

    def test_every_call_declared(self):
        for name in ("Mem_Connect", "Mem_TransData", "Mem_Receive", "Mem_Reg", "Mem_Read",
                     "Mem_Write"):
            with self.subTest(name):
                self.assertIsNotNone(getattr(self.client.library, name).argtypes)
        self.assertFalse(hasattr(self.client.library, "Mem_Close"))

    def test_the_other_build_is_turned_away(self):
        with self.assertRaises(OSError):
            tavrix.load("threaded", library_path("direct"))


class Closing(unittest.TestCase):
    def test_close_and_with_end_the_connection(self):
        client = tavrix.load("direct", library_path("direct"))
        peer = SilentPeer()
        self.addCleanup(peer.close)
        with client as same:
            self.assertIs(same, client)
            client.connect("127.0.0.1", peer.port)
            self.assertTrue(client.connected)
        for call in (lambda: client.register(1), lambda: client.read(0, 0, 1),
                     lambda: client.write(0, 0, b"x"), lambda: client.send(b"x")):
            with self.assertRaises(tavrix.NotConnected):
                call()
        client.connect("127.0.0.1", peer.port)
        client.send(b"marker")
        self.assertEqual(peer.receive(), b"\x05\x06\x00marker")  # nothing before it
        client.close()


class WithServer(ServerTestCase):
    BUILD = "direct"

    def test_register_write_read(self):
        self.assertIn(self.client.register(1), (1, 2))
        self.assertEqual(self.client.register(1), 2)
        self.assertEqual(self.client.write(3, 0x102, b"hello"), 1)
        self.assertEqual(self.client.read(3, 0x102, 5), b"hello")
        self.assertEqual(self.client.read(3, 0x102, 0), b"")

    def test_pushed_messages_arrive_as_records(self):
        self.client.register(1)
        other = self.second_client()
        self.assertEqual(other.exchange(b"\x03\x02\x10\x01\x00\x00\x03\x00abc")[:1], b"\x04")
        other.send(b"\x05\x02\x00xy")
        pushed = [wait_for(self.client.receive) for _ in range(2)]
        self.assertEqual(pushed, [tavrix.PushedMessage(b"abc", 2, 0x110),
                                  tavrix.PushedMessage(b"xy", 0, 0)])
        self.assertEqual(pushed[0].data, b"abc")
        self.assertIsNone(self.client.receive())

    def test_threads_at_once_each_get_their_own_answer(self):
        # Every answer is the first datagram to arrive: calls that overlapped
        # would take each other's.
        failures = []

        def work(index):
            mine = bytes([0x41 + index]) * 16
            try:
                self.assertEqual(self.client.write(5, index * 16, mine), 1)
                for _ in range(100):
                    self.assertEqual(self.client.read(5, index * 16, 16), mine)
            except Exception as error:  # noqa: BLE001 (reported below)
                failures.append(error)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


class Aio(AioCases, ServerTestCase):
    BUILD = "direct"


if __name__ == "__main__":
    unittest.main()
