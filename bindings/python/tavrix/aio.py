"""tavrix for asyncio: the calls of tavrix.Threaded and tavrix.Direct as
coroutines.

    import tavrix.aio
    async with tavrix.aio.load("threaded") as client:
        await client.connect("127.0.0.1", 9100)
        await client.register(1)
        block = await client.read(0, 0x100, 5)
        async for message in client.messages():   # until close()
            ...

Every call returns an asyncio future at once and runs on a worker thread,
never on the event loop: the waiting ones (register, read, write: up to about
3 s threaded, 1 s direct) leave the loop free. Each build's calls of one kind
(the threaded build) or all its calls (the direct build) go through one
process-wide worker of their own and run in the order they were made, as the
library takes one request of a kind at a time. Data passed to write() and
send() is copied when the call is made. Cancelling a future does not stop a
call that has begun: it runs to its end on its worker, and only its result is
dropped. Arguments are checked when the call runs: a BadArgument comes from
the future.

Sessions (the session build) for asyncio:

    async with tavrix.aio.open_session("127.0.0.1", 9100) as session:
        await session.register(1)
        block = await session.read(0, 0x100, 5, timeout_ms=100)
        async for message in session.messages():  # until close()
            ...

No thread per call for sessions: each request starts in the library at once
and the loop itself waits on the session's wait handle (loop.add_reader),
taking each completion as it comes; a full window (16 requests, or the
window option) keeps further requests waiting in order, each within its own
time limit. Cancelling a call's future, or the task awaiting it, cancels
its request. On Windows, and on a loop without add_reader, one thread per
session waits on the handle instead (see tavrix.handle_watch). The batches
run on the loop's default executor.
"""
import asyncio
import functools
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import (Any, AsyncIterator, Awaitable, Callable, Dict, Literal, Optional, Tuple, TypeVar,
                    Union, overload)

from . import load as _load_client
from .aio_session import AsyncSession, AsyncSessionLibrary, open_session
from .client import Direct, PushedMessage, Threaded
from .loading import PathLike
from .session import SessionLibrary

__all__ = ["load", "AsyncThreaded", "AsyncDirect", "open_session", "AsyncSession",
           "AsyncSessionLibrary"]

_Result = TypeVar("_Result")

_workers: Dict[Tuple[str, str], ThreadPoolExecutor] = {}
_workers_lock = threading.Lock()


def _worker(build: str, kind: str) -> ThreadPoolExecutor:
    """One thread for each kind of the threaded build (its other calls share
    one), one for every call of the direct build."""
    if build == "direct" or kind not in ("register", "read", "write"):
        kind = "calls"
    with _workers_lock:
        key = (build, kind)
        if key not in _workers:
            _workers[key] = ThreadPoolExecutor(1, thread_name_prefix="tavrix-%s-%s" % key)
        return _workers[key]


def _snapshot(data: Any) -> Any:
    """The bytes of bytes-like data as they are now; anything else as it is,
    for the client's own check to turn away."""
    if isinstance(data, (bytes, str)):
        return data
    try:
        return memoryview(data).tobytes()
    except TypeError:
        return data


class _AsyncClient:
    def __init__(self, client: Union[Threaded, Direct]) -> None:
        self.client = client  # the blocking client underneath

    @property
    def path(self) -> str:
        return self.client.path

    @property
    def connected(self) -> bool:
        return self.client.connected

    def _run(self, kind: str, call: Callable[..., _Result], *arguments: Any) -> Awaitable[_Result]:
        loop = asyncio.get_running_loop()
        worker = _worker(self.client.BUILD, kind)
        return loop.run_in_executor(worker, functools.partial(call, *arguments))

    def connect(self, server_address: str, server_port: int,
                local_port: int = 0) -> Awaitable[None]:
        return self._run("connect", self.client.connect, server_address, server_port, local_port)

    def send(self, data: Any) -> Awaitable[None]:
        return self._run("send", self.client.send, _snapshot(data))

    def register(self, registration: int) -> Awaitable[int]:
        return self._run("register", self.client.register, registration)

    def read(self, area: int, address: int, length: int) -> Awaitable[bytes]:
        return self._run("read", self.client.read, area, address, length)

    def write(self, area: int, address: int, data: Any) -> Awaitable[int]:
        return self._run("write", self.client.write, area, address, _snapshot(data))

    def receive(self) -> Awaitable[Optional[PushedMessage]]:
        return self._run("receive", self.client.receive)

    async def messages(self, interval: float = 0.01) -> AsyncIterator[PushedMessage]:
        """The pushed messages as they come, looked for every `interval`
        seconds while none waits; ends once the client is not connected
        (after close(), or before connect())."""
        while self.client.connected:
            message = await self.receive()
            if message is None:
                await asyncio.sleep(interval)
            else:
                yield message

    def close(self) -> Awaitable[None]:
        return self._run("close", self.client.close)

    async def __aenter__(self) -> "_AsyncClient":
        return self

    async def __aexit__(self, *exception: Any) -> None:
        await self.close()

    def __repr__(self) -> str:
        return "<tavrix.aio.%s %s>" % (type(self).__name__, self.client.path)


class AsyncThreaded(_AsyncClient):
    """tavrix.Threaded as coroutines."""

    client: Threaded

    async def __aenter__(self) -> "AsyncThreaded":
        return self


class AsyncDirect(_AsyncClient):
    """tavrix.Direct as coroutines."""

    client: Direct

    async def __aenter__(self) -> "AsyncDirect":
        return self


@overload
def load(build: Literal["threaded"] = ..., path: Optional[PathLike] = ...) -> AsyncThreaded:
    ...


@overload
def load(build: Literal["direct"], path: Optional[PathLike] = ...) -> AsyncDirect:
    ...


@overload
def load(build: Literal["session"], path: Optional[PathLike] = ...) -> "AsyncSessionLibrary":
    ...


def load(build: str = "threaded",
         path: Optional[PathLike] = None) -> Union[AsyncThreaded, AsyncDirect, "AsyncSessionLibrary"]:
    """tavrix.load() for asyncio: the same search, the same errors, the build's
    client as coroutines; for the session build an AsyncSessionLibrary."""
    client = _load_client(build, path)  # type: ignore[call-overload]
    if isinstance(client, SessionLibrary):
        return AsyncSessionLibrary(client)
    if isinstance(client, Threaded):
        return AsyncThreaded(client)
    return AsyncDirect(client)
