"""Reads of 16 bytes, 16 in flight from one asyncio loop, for SECONDS,
against the server at 127.0.0.1:PORT: prints the round trips a second.

    python3 started_in_flight.py PORT SECONDS   (TAVRIX_LIBRARY_DIR: the build)
"""
import asyncio
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bindings", "python"))
import tavrix.aio  # noqa: E402


async def main(port: int, seconds: float) -> None:
    session = await tavrix.aio.open_session("127.0.0.1", port)
    end = time.monotonic() + seconds
    done = 0
    counter = 0

    async def reader() -> None:
        nonlocal done, counter
        while time.monotonic() < end:
            address = 258 + (counter % 1024) * 16
            counter += 1
            await session.read(0, address, 16)
            done += 1

    start = time.monotonic()
    await asyncio.gather(*(reader() for _ in range(16)))
    elapsed = time.monotonic() - start
    await session.close()
    print("%.0f" % (done / elapsed))


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), float(sys.argv[2]) if len(sys.argv) > 2 else 2.0))
