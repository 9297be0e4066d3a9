"""The session kit (tavrix.Session, tavrix.aio.open_session) against two
reference servers at once and a peer that answers when the test says so."""
import asyncio
import ctypes
import selectors
import threading
import time
import unittest
import warnings

from support import RawClient, ReferenceServer, SilentPeer, library_path

import tavrix
import tavrix.aio


def session(port, **options):
    return tavrix.open_session("127.0.0.1", port, path=library_path("session"), **options)


def registered_raw(server):
    raw = RawClient(server.port)
    assert raw.exchange(b"\x06\x01") == b"\x07\x01"
    return raw


class TwoServers(unittest.TestCase):
    """Two sessions on each of two servers: each sees only its own server's
    memory and pushes, with their kind."""

    def setUp(self):
        self.servers = [ReferenceServer(), ReferenceServer()]
        for server in self.servers:
            self.addCleanup(server.stop)
        self.sessions = [session(server.port) for server in self.servers for _ in range(2)]
        for each in self.sessions:
            self.addCleanup(each.close)
            self.assertIn(each.register(1), (1, 2))

    def test_each_session_sees_its_own_server(self):
        a1, a2, b1, b2 = self.sessions
        self.assertEqual(a1.write(4, 0x20, b"server A"), 1)
        self.assertEqual(b1.write(4, 0x20, b"server B"), 1)
        self.assertEqual(a2.read(4, 0x20, 8), b"server A")
        self.assertEqual(b2.read(4, 0x20, 8), b"server B")
        self.assertNotEqual(a1.local_port, b1.local_port)

    def test_pushed_messages_keep_their_kind_and_stay_with_their_server(self):
        a1, a2, b1, b2 = self.sessions
        raw = registered_raw(self.servers[0])
        self.addCleanup(raw.close)
        raw.exchange(b"\x03\x02\x10\x01\x00\x00\x03\x00abc")  # a write of area 2 at 0x110
        raw.send(b"\x05\x02\x00xy")                           # a data message
        for each in (a1, a2):
            self.assertEqual(each.receive(wait_ms=2000),
                             tavrix.SessionMessage("write", 2, 0x110, b"abc", 0))
            self.assertEqual(each.receive(wait_ms=2000), tavrix.SessionMessage("data", 0, 0, b"xy", 0))
        for each in self.sessions:
            self.assertIsNone(each.receive())
        link = a1.link()
        self.assertEqual((link.state, link.timeouts_in_a_row, link.dropped), ("answering", 0, 0))
        self.assertGreaterEqual(link.ms_since_heard, 0)

    def test_calls_of_many_threads_overlap_on_one_session(self):
        a1 = self.sessions[0]
        for index in range(8):
            a1.write(5, index * 4, bytes([index]) * 4)
        results = {}

        def reader(index):
            results[index] = [a1.read(5, index * 4, 4) for _ in range(20)]

        threads = [threading.Thread(target=reader, args=(index,)) for index in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(10)
        self.assertEqual(results, {index: [bytes([index]) * 4] * 20 for index in range(8)})

    def test_the_wait_handle_works_with_selectors(self):
        a1 = self.sessions[0]
        raw = registered_raw(self.servers[0])
        self.addCleanup(raw.close)
        with selectors.DefaultSelector() as selector:
            selector.register(a1, selectors.EVENT_READ)
            self.assertEqual(len(selector.select(0)), 1)  # the link's change to answering
            self.assertEqual(a1.link().state, "answering")
            self.assertEqual(selector.select(0), [])
            raw.send(b"\x05\x01\x00z")
            self.assertEqual([key.fileobj for key, _ in selector.select(5)], [a1])
            self.assertEqual(a1.receive().data, b"z")


class WhatTheRequestsMet(unittest.TestCase):
    """The link's counts of sends and answers, and its round trip."""

    COUNTS = ("sent", "resent", "answered_first", "answered_after_resend", "timed_out")
    ROUND_TRIPS = ("round_trip_us", "smoothed_round_trip_us", "least_round_trip_us")

    def counts(self, link):
        return tuple(getattr(link, name) for name in self.COUNTS)

    def round_trips(self, link):
        return tuple(getattr(link, name) for name in self.ROUND_TRIPS)

    def test_the_records_have_the_headers_sizes(self):
        for record, size in ((tavrix.calls.Options, 52), (tavrix.calls.Pushed, 24),
                             (tavrix.calls.Link, 60)):
            with self.subTest(record=record.__name__):
                self.assertEqual(ctypes.sizeof(record), size)

    def test_a_request_answered_after_its_resend_is_resent_and_measures_no_round_trip(self):
        peer = SilentPeer()
        self.addCleanup(peer.close)
        with session(peer.port, wait_ms=50, sends=2) as each:
            self.assertEqual(self.counts(each.link()), (0, 0, 0, 0, 0))
            self.assertEqual(self.round_trips(each.link()), (None, None, None))
            read = []
            thread = threading.Thread(target=lambda: read.append(each.read(1, 0, 2, timeout_ms=5000)))
            thread.start()
            first = peer.receive()
            resend = peer.receive()  # its first send went unanswered
            self.assertEqual(resend[0], first[0])
            peer.answer_read(resend, b"ab")
            thread.join(5)
            self.assertEqual(read, [b"ab"])
            link = each.link()
            self.assertEqual(self.counts(link), (2, 1, 0, 1, 0))
            self.assertEqual(self.round_trips(link), (None, None, None))

    def test_answers_to_first_sends_show_the_round_trip(self):
        server = ReferenceServer()
        self.addCleanup(server.stop)
        with session(server.port) as each:
            self.assertIn(each.register(1), (1, 2))
            started = time.perf_counter()
            self.assertEqual(len(each.read(1, 0, 4)), 4)
            elapsed_us = (time.perf_counter() - started) * 1e6
            link = each.link()
            self.assertEqual(self.counts(link), (2, 0, 2, 0, 0))
            last, smoothed, least = self.round_trips(link)
            self.assertTrue(0 < least <= last <= elapsed_us, (least, last, elapsed_us))
            self.assertGreater(smoothed, 0)


class TimeLimitsAndClosing(unittest.TestCase):
    def setUp(self):
        self.peer = SilentPeer()
        self.addCleanup(self.peer.close)
        self.session = session(self.peer.port, wait_ms=5000, sends=1)
        self.addCleanup(self.session.close)

    def test_a_call_ends_at_its_own_time_limit(self):
        started = time.monotonic()
        with self.assertRaises(tavrix.NoAnswer) as raised:
            self.session.read(1, 0, 4, timeout_ms=100)
        elapsed = time.monotonic() - started
        self.assertTrue(0.09 <= elapsed < 2.0, elapsed)  # the session's default is 5 s
        self.assertIn("timeout", str(raised.exception))
        self.assertEqual(self.peer.receive(), b"\x01\x01\x00\x00\x00\x00\x04\x00")
        link = self.session.link()
        self.assertEqual((link.state, link.ms_since_heard, link.timeouts_in_a_row),
                         ("not-answering", None, 1))
        self.assertEqual((link.sent, link.resent, link.timed_out, link.answered_first), (1, 0, 1, 0))
        self.assertIsNone(link.round_trip_us)
        self.assertEqual(link.state, "not answering")  # the earlier spelling still compares equal
        self.assertEqual(raised.exception.result, tavrix.RESULTS["TAVRIX_TIMEOUT"])

    def test_a_second_registration_waits_its_turn_then_is_busy(self):
        outcome = []

        def first_registration():
            try:
                outcome.append(self.session.register(1))
            except tavrix.TavrixError as error:
                outcome.append(type(error))

        first = threading.Thread(target=first_registration)
        first.start()
        self.peer.receive()  # the first registration is out and waiting
        with self.assertRaises(tavrix.Busy) as raised:
            self.session.register(1, timeout_ms=50)
        self.assertIn("Tavrix_Register", str(raised.exception))
        self.assertEqual(raised.exception.result, tavrix.RESULTS["TAVRIX_BUSY"])
        self.session.close()
        first.join(5)
        self.assertEqual(outcome, [tavrix.Closed])

    def test_closing_ends_a_waiting_call_and_later_calls_are_closed(self):
        ended = []

        def waiting_read():
            try:
                self.session.read(1, 0, 4)
            except tavrix.NotConnected as error:  # Closed is a NotConnected
                ended.append((type(error), time.monotonic()))

        thread = threading.Thread(target=waiting_read)
        thread.start()
        self.peer.receive()
        closed_at = time.monotonic()
        self.session.close()
        thread.join(5)
        self.assertEqual(ended[0][0], tavrix.Closed)
        self.assertLess(ended[0][1] - closed_at, 1.0)  # not the 5 s wait
        self.assertTrue(self.session.closed)
        calls = [lambda s: s.register(1), lambda s: s.read(0, 0, 1), lambda s: s.write(0, 0, b"x"),
                 lambda s: s.send(b"x"), lambda s: s.receive(), lambda s: s.link(),
                 lambda s: s.local_port]
        for index, call in enumerate(calls):
            with self.subTest(call=index):
                with self.assertRaises(tavrix.Closed) as raised:
                    call(self.session)
                self.assertEqual(raised.exception.result, tavrix.RESULTS["TAVRIX_CLOSED"])
        self.session.close()  # again: nothing

    def test_arguments_are_checked_before_the_call(self):
        cases = [
            ("registration 256", lambda s: s.register(256)),
            ("timeout 0", lambda s: s.read(0, 0, 1, timeout_ms=0)),
            ("area as text", lambda s: s.read("7", 0, 1)),
            ("length 7993", lambda s: s.read(0, 0, 7993)),
            ("address 2**32", lambda s: s.write(0, 1 << 32, b"x")),
            ("text data", lambda s: s.write(0, 0, "x")),
            ("data 7998 bytes", lambda s: s.send(bytes(7998))),
            ("negative wait", lambda s: s.receive(-1)),
        ]
        for name, call in cases:
            with self.subTest(name):
                with self.assertRaises(tavrix.BadArgument):
                    call(self.session)
        for name, open_call in [("port 0", lambda: session(0)),
                                ("sends 101", lambda: session(9, sends=101)),
                                ("queue_bytes 100", lambda: session(9, queue_bytes=100)),
                                ("a space in the address", lambda: tavrix.open_session("a b", 9))]:
            with self.subTest(name):
                with self.assertRaises(tavrix.BadArgument):
                    open_call()

    def test_a_taken_local_port_is_connect_failed(self):
        with self.assertRaises(tavrix.ConnectFailed) as raised:
            tavrix.open_session("127.0.0.1", 9, self.session.local_port,
                                path=library_path("session"))
        self.assertIn("Tavrix_Open", str(raised.exception))
        self.assertEqual(raised.exception.result, tavrix.RESULTS["TAVRIX_SOCKET_FAILED"])

    def test_the_other_build_is_named(self):
        with self.assertRaises(OSError) as raised:
            tavrix.open_session("127.0.0.1", 9, path=library_path("threaded"))
        self.assertIn("threaded build", str(raised.exception))


class TheLibraryAndDroppedSessions(unittest.TestCase):
    """tavrix.load("session"), and what becomes of a session dropped open."""

    def setUp(self):
        self.peer = SilentPeer()
        self.addCleanup(self.peer.close)

    def test_load_session_gives_the_library_whose_open_makes_sessions(self):
        library = tavrix.load("session", library_path("session"))
        self.assertIs(library, tavrix.load("session", library_path("session")))
        with library.open("127.0.0.1", self.peer.port) as session:
            session.send(b"xy")
            self.assertEqual(self.peer.receive(), b"\x05\x02\x00xy")

        async def main():
            async with tavrix.aio.load("session", library_path("session")).open(
                    "127.0.0.1", self.peer.port) as session:
                await session.send(b"z")

        asyncio.run(asyncio.wait_for(main(), 10))
        self.assertEqual(self.peer.receive(), b"\x05\x01\x00z")
        with self.assertRaises(tavrix.BadArgument):
            library.open("127.0.0.1", self.peer.port, path=library_path("session"))
        with self.assertRaises(OSError) as raised:
            tavrix.load("session", library_path("threaded"))
        self.assertIn("threaded build", str(raised.exception))

    def test_a_session_dropped_open_is_closed_with_a_resource_warning(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            dropped = session(self.peer.port)
            port, shown = dropped.local_port, repr(dropped)
            del dropped
            session(self.peer.port, local_port=port).close()  # its port is free again
        self.assertEqual([(each.category, str(each.message)) for each in caught],
                         [(ResourceWarning, "unclosed " + shown)])

    def test_a_bad_address_is_named_as_the_call_names_it(self):
        for value in ("", "a host", "127.0.0.1\n", "x" * 256, 2130706433, None):
            with self.subTest(value=value):
                with self.assertRaises(tavrix.BadArgument) as raised:
                    tavrix.open_session(value, 9, path=library_path("session"))
                self.assertRegex(str(raised.exception), r"^address must be a server's address")
        # Text the kit passes on, which the library reads: a number that is
        # no dotted quad is refused there; a name or an IPv6 literal opens.
        with self.assertRaises(tavrix.BadArgument):
            tavrix.open_session("127.0.0.256", 9, path=library_path("session"))
        for value in ("localhost", "::1"):
            with self.subTest(value=value):
                tavrix.open_session(value, 9, path=library_path("session")).close()


class Asyncio(unittest.TestCase):
    def setUp(self):
        self.servers = [ReferenceServer(), ReferenceServer()]
        for server in self.servers:
            self.addCleanup(server.stop)

    def run_async(self, coroutine):
        return asyncio.run(asyncio.wait_for(coroutine, 10))

    def open(self, port, **options):
        return tavrix.aio.open_session("127.0.0.1", port, path=library_path("session"), **options)

    def test_two_sessions_with_overlapping_calls_and_their_pushed_messages(self):
        raw = registered_raw(self.servers[0])
        self.addCleanup(raw.close)

        async def main():
            async with self.open(self.servers[0].port) as a, self.open(self.servers[1].port) as b:
                await asyncio.gather(a.register(1), b.register(1))
                await asyncio.gather(*(a.write(3, i * 2, bytes([i, i])) for i in range(8)),
                                     b.write(3, 0, b"bb"))
                blocks = await asyncio.gather(*(a.read(3, i * 2, 2) for i in range(8)),
                                              b.read(3, 0, 2))
                self.assertEqual(blocks, [bytes([i, i]) for i in range(8)] + [b"bb"])

                taken = []

                async def collect():
                    async for message in a.messages():
                        taken.append(message)
                        if len(taken) == 2:
                            done.set()

                done = asyncio.Event()
                collecting = asyncio.ensure_future(collect())
                await asyncio.get_running_loop().run_in_executor(
                    None, raw.exchange, b"\x03\x02\x10\x01\x00\x00\x03\x00abc")
                raw.send(b"\x05\x02\x00xy")
                await done.wait()
                self.assertIsNone(await b.receive())
            await collecting  # ends with the session
            self.assertTrue(a.closed)
            return taken

        self.assertEqual(self.run_async(main()),
                         [tavrix.SessionMessage("write", 2, 0x110, b"abc", 0),
                          tavrix.SessionMessage("data", 0, 0, b"xy", 0)])

    def test_calls_run_off_the_loop(self):
        # The peer answers on the loop while the read waits: a read that held
        # the loop would end at its limit first.
        peer = SilentPeer()
        self.addCleanup(peer.close)

        async def main():
            session = await self.open(peer.port)
            try:
                reading = session.read(3, 0x10, 4, timeout_ms=3000)
                request = await asyncio.get_running_loop().run_in_executor(None, peer.receive)
                peer.answer_read(request, b"wxyz")
                self.assertEqual(await reading, b"wxyz")
                # Another block: the same one again would first wait out the
                # answered read's duplicate window, which a slow machine's
                # round trip can make longer than this limit.
                with self.assertRaises(tavrix.NoAnswer):
                    await session.read(3, 0x20, 4, timeout_ms=50)
            finally:
                await session.close()
            with self.assertRaises(tavrix.Closed):
                await session.read(3, 0x10, 4)

        self.run_async(main())


if __name__ == "__main__":
    unittest.main()
