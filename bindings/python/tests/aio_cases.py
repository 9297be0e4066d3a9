"""The tests of tavrix.aio, the same for both builds: mixed into a
ServerTestCase of each build's test module (one build per process)."""
import asyncio

from support import RawClient, SilentPeer, library_path

import tavrix
import tavrix.aio


class AioCases:
    BUILD = None

    def run_async(self, coroutine):
        return asyncio.run(asyncio.wait_for(coroutine, 10))

    def async_client(self):
        return tavrix.aio.load(self.BUILD, library_path(self.BUILD))

    def test_aio_calls_give_the_blocking_calls_results(self):
        async def main():
            client = self.async_client()
            self.assertIs(client.client, self.client)
            self.assertIn(await client.register(1), (1, 2))
            for index in range(4):
                self.assertEqual(await client.write(4, index * 8, bytes([index]) * 8), 1)
            # Four reads at once: they wait their turn, none is refused.
            blocks = await asyncio.gather(*(client.read(4, index * 8, 8) for index in range(4)))
            self.assertEqual(blocks, [bytes([index]) * 8 for index in range(4)])
            with self.assertRaises(tavrix.BadArgument):
                await client.read("7", 0, 1)

        self.run_async(main())

    def test_aio_write_takes_its_data_when_called(self):
        async def main():
            client = self.async_client()
            data = bytearray(b"abc")
            writing = client.write(4, 0x40, data)
            data[:] = b"xyz"
            self.assertEqual(await writing, 1)
            self.assertEqual(await client.read(4, 0x40, 3), b"abc")

        self.run_async(main())

    def test_aio_calls_run_off_the_event_loop(self):
        # The peer takes the request and answers it on the loop while the read
        # waits: a read that held the loop would give up first.
        peer = SilentPeer()
        self.addCleanup(peer.close)

        async def main():
            client = self.async_client()
            await client.connect("127.0.0.1", peer.port)
            reading = client.read(3, 0x10, 4)
            request = await asyncio.get_running_loop().run_in_executor(None, peer.receive)
            self.assertEqual(request, b"\x01\x03\x10\x00\x00\x00\x04\x00")
            peer.answer_read(request, b"wxyz")
            self.assertEqual(await reading, b"wxyz")

        self.run_async(main())

    def test_aio_pushed_messages_come_through_an_async_iterator_until_close(self):
        self.client.register(1)
        other = RawClient(self.server.port)
        self.addCleanup(other.close)
        self.assertEqual(other.exchange(b"\x06\x01"), b"\x07\x01")

        async def main():
            client = self.async_client()
            taken = []
            two = asyncio.Event()

            async def collect():
                async for message in client.messages(interval=0.005):
                    taken.append(message)
                    if len(taken) == 2:
                        two.set()

            collecting = asyncio.ensure_future(collect())
            other.exchange(b"\x03\x02\x10\x01\x00\x00\x03\x00abc")
            other.send(b"\x05\x02\x00xy")
            await two.wait()
            await client.close()
            await collecting  # the iterator ends once the client is closed
            return taken

        taken = self.run_async(main())
        if self.BUILD == "direct":
            self.assertEqual(taken, [tavrix.PushedMessage(b"abc", 2, 0x110),
                                     tavrix.PushedMessage(b"xy", 0, 0)])
        else:
            self.assertEqual(taken, [tavrix.PushedMessage(b"\x02\x10\x01\x00\x00\x03\x00abc"),
                                     tavrix.PushedMessage(b"\x02\x00xy")])
