"""tavrix.aio sessions with no thread per call: requests started in the
library and completed from the loop's watch of the wait handle, a full
window, cancelling, closing with requests under way, pushed messages kept
while requests run, the waiting thread of a loop without add_reader, and
batches. The peers run on the test's own event loop."""
import asyncio
import threading
import time
import unittest

from support import LoopPeer, ReferenceServer, block_of, library_path

import tavrix
import tavrix.aio
from tavrix.pushed_queue import PushedQueue
from tavrix.session import SessionMessage, Settings

CLOSED = tavrix.RESULTS["TAVRIX_CLOSED"]


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 10))


def open_session(port, **options):
    return tavrix.aio.open_session("127.0.0.1", port, path=library_path("session"), **options)


def slow(**options):
    """Options under which a request waits 5 s for its answer, sent once."""
    return dict(dict(wait_ms=5000, sends=1), **options)


class Window(unittest.TestCase):
    def test_64_reads_through_a_window_of_16_take_4_rounds_on_the_loop_alone(self):
        async def main():
            peer = await LoopPeer.start(delay=0.1)
            try:
                async with open_session(peer.port, **slow(window=16)) as session:
                    threads = threading.active_count()
                    started = time.monotonic()
                    reads = [session.read(1, index * 8, 8) for index in range(64)]
                    threads_while_started = threading.active_count()
                    blocks = await asyncio.gather(*reads)
                    elapsed = time.monotonic() - started
                    self.assertEqual((threads_while_started, threading.active_count()),
                                     (threads, threads))
            finally:
                peer.close()
            self.assertEqual(blocks, [block_of(index * 8, 8) for index in range(64)])
            self.assertEqual((len(peer.requests), peer.most_unanswered), (64, 16))
            # Four rounds of 100 ms: the window holds, and each completion
            # frees its place at once.
            self.assertTrue(0.38 <= elapsed < 1.6, elapsed)

        run(main())

    def test_a_request_waiting_for_a_place_ends_busy_at_its_own_limit_unsent(self):
        async def main():
            peer = await LoopPeer.start(delay=None)
            try:
                async with open_session(peer.port, **slow(window=1)) as session:
                    holding = session.read(1, 0, 4)
                    started = time.monotonic()
                    with self.assertRaises(tavrix.Busy) as raised:
                        await session.read(1, 8, 4, timeout_ms=100)
                    elapsed = time.monotonic() - started
                    self.assertFalse(holding.done())
                    self.assertEqual(raised.exception.result, tavrix.RESULTS["TAVRIX_BUSY"])
                    self.assertIn("busy", str(raised.exception))
                    self.assertTrue(0.09 <= elapsed < 1.5, elapsed)
                    self.assertEqual(peer.addresses(), [0])
                with self.assertRaises(tavrix.Closed):
                    await holding
            finally:
                peer.close()

        run(main())

    def test_requests_waiting_for_places_start_in_the_order_they_came(self):
        async def main():
            peer = await LoopPeer.start(delay=0.01)
            try:
                async with open_session(peer.port, **slow(window=2)) as session:
                    calls = [session.write(1, 0, b"w"), session.register(1),
                             session.read(1, 8, 2), session.write(1, 16, b"x"),
                             session.read(1, 24, 1)]
                    self.assertEqual(await asyncio.gather(*calls),
                                     [1, 1, block_of(8, 2), 1, block_of(24, 1)])
            finally:
                peer.close()
            self.assertEqual([request[0] for request in peer.requests], [3, 6, 1, 3, 1])
            self.assertEqual(peer.addresses(), [0, 8, 16, 24])

        run(main())


class Cancelling(unittest.TestCase):
    def test_a_cancelled_request_under_way_frees_its_place_at_once(self):
        async def cancel_task(reading):
            task = asyncio.ensure_future(reading)
            await asyncio.sleep(0)
            task.cancel()
            await task

        async def time_out(reading):
            await asyncio.wait_for(reading, 0.05)

        for name, cancel, raised in [("task.cancel()", cancel_task, asyncio.CancelledError),
                                     ("wait_for's limit", time_out, asyncio.TimeoutError)]:
            with self.subTest(name):
                run(self.cancelled_under_way(cancel, raised))

    async def cancelled_under_way(self, cancel, raised):
        peer = await LoopPeer.start(delay=None)
        try:
            async with open_session(peer.port, **slow(window=1)) as session:
                reading = session.read(1, 0, 4)
                await peer.saw(1)
                waiting = session.read(1, 8, 4)
                with self.assertRaises(raised):
                    await cancel(reading)
                self.assertTrue(reading.cancelled())
                started = time.monotonic()
                await peer.saw(2)  # the place came free with the cancel, not after 5 s
                self.assertLess(time.monotonic() - started, 1.0)
                peer.answer_held()  # the cancelled read's answer comes too, and is left
                self.assertEqual(await waiting, block_of(8, 4))
                self.assertEqual(session.link().unmatched, 1)
        finally:
            peer.close()

    def test_a_cancelled_request_waiting_for_a_place_is_never_sent(self):
        async def main():
            peer = await LoopPeer.start(delay=None)
            try:
                async with open_session(peer.port, **slow(window=1)) as session:
                    first = session.read(1, 0, 4)
                    second = session.read(1, 8, 4)
                    third = session.read(1, 16, 4)
                    await peer.saw(1)
                    second.cancel()
                    peer.answer_held()
                    self.assertEqual(await first, block_of(0, 4))
                    await peer.saw(2)
                    peer.answer_held()
                    self.assertEqual(await third, block_of(16, 4))
                    self.assertTrue(second.cancelled())
            finally:
                peer.close()
            self.assertEqual(peer.addresses(), [0, 16])

        run(main())

    def test_a_request_cancelled_from_outside_the_kit_raises_cancelled(self):
        async def main():
            peer = await LoopPeer.start(delay=None)
            try:
                async with open_session(peer.port, **slow()) as session:
                    reading = session.read(1, 0, 4)
                    await peer.saw(1)
                    (number,) = session._requests._started  # the one request under way
                    library, handle = session.session.library, session.session.handle
                    self.assertEqual(library.Tavrix_Cancel(handle, number), 0)
                    with self.assertRaises(tavrix.Cancelled) as raised:
                        await reading
                    self.assertEqual(raised.exception.result, tavrix.RESULTS["TAVRIX_CANCELLED"])
                    self.assertIn("cancelled", str(raised.exception))
            finally:
                peer.close()

        run(main())


class Closing(unittest.TestCase):
    def test_closing_ends_every_future_waiting_once_with_closed(self):
        async def main():
            loop = asyncio.get_running_loop()
            faults = []
            loop.set_exception_handler(lambda _, context: faults.append(context))
            peer = await LoopPeer.start(delay=None)
            try:
                session = await open_session(peer.port, **slow(window=2))
                waiting = [session.read(1, 0, 4), session.write(1, 8, b"ab"),  # under way
                           session.register(1), session.read(1, 16, 4),        # for a place
                           session.receive(wait_ms=5000)]

                async def iterate():
                    return [message async for message in session.messages()]

                iterating = asyncio.ensure_future(iterate())
                await peer.saw(2)
                started = time.monotonic()
                await session.close()
                outcomes = await asyncio.gather(*waiting, return_exceptions=True)
                self.assertEqual(await iterating, [])
                self.assertLess(time.monotonic() - started, 1.0)
            finally:
                peer.close()
            self.assertEqual([(type(outcome), outcome.result) for outcome in outcomes],
                             [(tavrix.Closed, CLOSED)] * len(waiting))
            self.assertEqual(len(peer.requests), 2)
            later = [session.read(1, 0, 4), session.write(1, 0, b"x"), session.register(1),
                     session.send(b"x"), session.receive()]
            self.assertEqual([type(outcome) for outcome in
                              await asyncio.gather(*later, return_exceptions=True)],
                             [tavrix.Closed] * len(later))
            self.assertTrue(session.closed)
            await session.close()  # again: nothing
            self.assertEqual(faults, [])

        run(main())

    def test_the_blocking_session_closed_on_another_thread_ends_the_futures(self):
        async def main():
            peer = await LoopPeer.start(delay=None)
            try:
                session = await open_session(peer.port, **slow())
                reading = session.read(1, 0, 4)
                receiving = session.receive(wait_ms=5000)
                await peer.saw(1)
                await asyncio.get_running_loop().run_in_executor(None, session.session.close)
                for future in (reading, receiving):
                    with self.assertRaises(tavrix.Closed):
                        await future
                self.assertTrue(session.closed)
            finally:
                peer.close()

        run(main())


    def test_a_session_left_open_when_its_loop_ended_closes_quietly_later(self):
        async def main():
            peer = await LoopPeer.start(delay=None)
            session = await open_session(peer.port, **slow())
            left = [session.read(1, 0, 4), session.receive(wait_ms=5000)]
            await peer.saw(1)
            peer.close()
            return session, left

        session, left = run(main())
        session.session.close()  # its loop is gone: the futures are let go, nothing raised
        self.assertTrue(session.closed)
        self.assertFalse(any(future.done() for future in left))


class PushedMessages(unittest.TestCase):
    def test_messages_pushed_while_requests_run_wait_in_order_and_the_loop_stays_quiet(self):
        async def main():
            peer = await LoopPeer.start(delay=0.3)
            try:
                async with open_session(peer.port, **slow(queue_depth=3)) as session:
                    wakes = []
                    ready = session._ready
                    session._ready = lambda: (wakes.append(None), ready())[1]
                    reading = session.read(1, 0, 4)
                    await peer.saw(1)
                    for index in range(5):
                        peer.push_data(bytes([index]))
                    self.assertEqual(await reading, block_of(0, 4))
                    # The handle stays set while a message waits: a loop
                    # that left them in the library would have woken
                    # without end during the 300 ms.
                    self.assertLess(len(wakes), 40)
                    taken = [await session.receive() for _ in range(4)]
                    self.assertEqual(taken, [SessionMessage("data", 0, 0, b"\x02", 2),
                                             SessionMessage("data", 0, 0, b"\x03", 0),
                                             SessionMessage("data", 0, 0, b"\x04", 0), None])
                    self.assertEqual(session.link().dropped, 2)
            finally:
                peer.close()

        run(main())

    def test_a_receive_waits_its_time_for_a_message(self):
        async def main():
            peer = await LoopPeer.start(delay=0.0)
            try:
                async with open_session(peer.port) as session:
                    await session.register(1)
                    started = time.monotonic()
                    self.assertIsNone(await session.receive(wait_ms=100))
                    self.assertTrue(0.09 <= time.monotonic() - started < 1.0)
                    receiving = session.receive(wait_ms=5000)
                    peer.push_data(b"late")
                    self.assertEqual((await receiving).data, b"late")
                    with self.assertRaises(tavrix.BadArgument):
                        await session.receive(wait_ms=-1)
            finally:
                peer.close()

        run(main())


class PushedQueueRules(unittest.TestCase):
    """The session's own queue keeps the library's rules: offline."""

    def test_bounds_drops_and_their_counts(self):
        put, take = "put", "take"
        cases = [
            ("room for all", 3, 100, False,
             [(put, b"a", 0), (put, b"b", 0), (take, b"a", 0), (take, b"b", 0), (take, None, 0)],
             0),
            ("a full queue drops its oldest", 2, 100, False,
             [(put, b"a", 0), (put, b"b", 0), (put, b"c", 0), (take, b"b", 1), (take, b"c", 0)], 1),
            ("drop_newest drops the one coming", 2, 100, True,
             [(put, b"a", 0), (put, b"b", 0), (put, b"c", 0), (take, b"a", 1), (take, b"b", 0)], 1),
            ("the byte bound too", 10, 4, False,
             [(put, b"aa", 0), (put, b"bb", 0), (put, b"cc", 0), (take, b"bb", 1)], 1),
            ("the library's drops are told with the next taken", 3, 100, False,
             [(put, b"a", 2), (put, b"b", 1), (take, b"a", 3), (take, b"b", 0)], 0),
            ("drops count from the previous message taken", 2, 100, False,
             [(put, b"a", 0), (take, b"a", 0), (put, b"b", 0), (put, b"c", 0), (put, b"d", 0),
              (take, b"c", 1), (put, b"e", 0), (take, b"d", 0)], 1),
        ]
        for name, depth, payload_bytes, drop_newest, steps, dropped in cases:
            with self.subTest(name):
                queue = PushedQueue(Settings(1000, 3, depth, drop_newest, payload_bytes, 16))
                for action, data, count in steps:
                    if action == put:
                        queue.put(SessionMessage("data", 0, 0, data, count))
                    else:
                        message = queue.take()
                        self.assertEqual(message and (message.data, message.dropped),
                                         data and (data, count))
                self.assertEqual(queue.dropped, dropped)


class NoReaderLoop(asyncio.SelectorEventLoop):
    """A loop that cannot watch a descriptor for the host, as the Proactor
    loop of Windows (its own transports still work)."""

    def add_reader(self, *arguments):
        raise NotImplementedError


class WithoutAddReader(unittest.TestCase):
    def test_one_thread_per_session_waits_on_the_handle_and_ends_with_it(self):
        async def main():
            peer = await LoopPeer.start(delay=0.05)
            try:
                session = await open_session(peer.port, **slow())
                threads = threading.active_count()
                blocks = await asyncio.gather(*(session.read(1, index, 2) for index in range(32)))
                self.assertEqual(blocks, [block_of(index, 2) for index in range(32)])
                self.assertEqual(threading.active_count(), threads + 1)
                receiving = session.receive(wait_ms=5000)
                peer.push_data(b"x")
                self.assertEqual((await receiving).data, b"x")
                waiting = session.read(1, 0, 4, timeout_ms=3000)
                peer.delay = None
                await session.close()
                with self.assertRaises(tavrix.Closed):
                    await waiting
                self.assertEqual(threading.active_count(), threads)
            finally:
                peer.close()

        loop = NoReaderLoop()
        try:
            loop.run_until_complete(asyncio.wait_for(main(), 10))
        finally:
            loop.close()


class Batches(unittest.TestCase):
    def setUp(self):
        self.server = ReferenceServer()
        self.addCleanup(self.server.stop)

    def test_a_batch_writes_and_reads_its_blocks_in_one_call(self):
        with tavrix.open_session("127.0.0.1", self.server.port,
                                 path=library_path("session")) as session:
            session.register(1)
            self.assertEqual(session.write_batch([(4, 0, b"ab"), (4, 8, b""),
                                                  (4, 16, bytearray(b"xyz"))]), [1, 1, 1])
            self.assertEqual(session.read_batch([(4, 0, 2), (4, 8, 0), (4, 16, 3)]),
                             [b"ab", b"", b"xyz"])
            for name, call in [("no blocks", lambda: session.read_batch([])),
                               ("a pair", lambda: session.read_batch([(4, 0)])),
                               ("area 256", lambda: session.read_batch([(256, 0, 1)])),
                               ("length 7993", lambda: session.read_batch([(4, 0, 7993)])),
                               ("text data", lambda: session.write_batch([(4, 0, "x")]))]:
                with self.subTest(name):
                    with self.assertRaises(tavrix.BadArgument):
                        call()

        async def main():
            async with open_session(self.server.port) as session:
                await session.register(1)
                data = bytearray(b"cd")
                writing = session.write_batch([(5, 0, data)])
                data[:] = b"zz"  # the data was copied at the call
                self.assertEqual(await writing, [1])
                self.assertEqual(await session.read_batch([(5, 0, 2)]), [b"cd"])

        run(main())

    def test_each_block_reports_its_own_error(self):
        async def main():
            peer = await LoopPeer.start(delay=None)
            try:
                async with open_session(peer.port, **slow(window=1)) as session:
                    results = await session.read_batch([(1, 0, 4), (1, 8, 4)], timeout_ms=200)
            finally:
                peer.close()
            self.assertEqual([type(result) for result in results], [tavrix.NoAnswer, tavrix.Busy])
            self.assertEqual(results[1].result, tavrix.RESULTS["TAVRIX_BUSY"])

        run(main())


if __name__ == "__main__":
    unittest.main()
