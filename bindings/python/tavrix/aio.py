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

Sessions (the session build) as coroutines:

    async with tavrix.aio.open_session("127.0.0.1", 9100) as session:
        await session.register(1)
        block = await session.read(0, 0x100, 5, timeout_ms=100)
        async for message in session.messages():  # until close()
            ...

A session's calls may overlap: each runs on a thread of a pool shared by all
sessions, never on the loop, and the library matches the answers. messages()
waits on the session's wait handle with the loop itself where the loop can
watch a descriptor (Linux), and otherwise through receive() calls on the
pool.
"""
import asyncio
import functools
import os
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import (Any, AsyncIterator, Awaitable, Callable, Dict, Literal, Optional, Tuple, TypeVar,
                    Union, overload)

from . import load as _load_client
from .client import Direct, PushedMessage, Threaded
from .errors import Closed
from .loading import PathLike
from .session import Link, Session, SessionLibrary, SessionMessage

__all__ = ["load", "AsyncThreaded", "AsyncDirect", "open_session", "AsyncSession",
           "AsyncSessionLibrary"]

_Result = TypeVar("_Result")

_WINDOWS = os.name == "nt"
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


_session_pool: Optional[ThreadPoolExecutor] = None


def _session_worker() -> ThreadPoolExecutor:
    """Threads for session calls: as many as a session has request slots
    twice over, shared by every session."""
    global _session_pool
    with _workers_lock:
        if _session_pool is None:
            _session_pool = ThreadPoolExecutor(32, thread_name_prefix="tavrix-session")
        return _session_pool


class AsyncSession:
    """tavrix.Session as coroutines. Cancelling a call's future does not end
    the call: it runs to its time limit on its thread and its result is
    dropped (the library stops writing its buffer when it returns)."""

    def __init__(self, session: Session) -> None:
        self.session = session  # the blocking session underneath
        self._wakes: "set[asyncio.Future[None]]" = set()
        self._closing = False

    def _run(self, call: Callable[..., _Result], *arguments: Any) -> Awaitable[_Result]:
        loop = asyncio.get_running_loop()
        return loop.run_in_executor(_session_worker(), functools.partial(call, *arguments))

    @property
    def local_port(self) -> int:
        return self.session.local_port

    @property
    def closed(self) -> bool:
        return self.session.closed

    def register(self, registration: int, timeout_ms: Optional[int] = None) -> Awaitable[int]:
        return self._run(self.session.register, registration, timeout_ms)

    def read(self, area: int, address: int, length: int,
             timeout_ms: Optional[int] = None) -> Awaitable[bytes]:
        return self._run(self.session.read, area, address, length, timeout_ms)

    def write(self, area: int, address: int, data: Any,
              timeout_ms: Optional[int] = None) -> Awaitable[int]:
        return self._run(self.session.write, area, address, _snapshot(data), timeout_ms)

    def send(self, data: Any) -> Awaitable[None]:
        return self._run(self.session.send, _snapshot(data))

    def receive(self, wait_ms: int = 0) -> Awaitable[Optional[SessionMessage]]:
        return self._run(self.session.receive, wait_ms)

    def link(self) -> Link:
        """The link (no wait: not a coroutine)."""
        return self.session.link()

    async def _signalled(self, handle: int) -> bool:
        """Waits until the wait handle is readable, with the loop's own
        watch; False where the loop cannot watch a descriptor."""
        loop = asyncio.get_running_loop()
        wake = loop.create_future()
        try:
            loop.add_reader(handle, lambda: wake.done() or wake.set_result(None))
        except NotImplementedError:
            return False
        self._wakes.add(wake)
        try:
            await wake
        finally:
            self._wakes.discard(wake)
            loop.remove_reader(handle)
        return True

    async def messages(self) -> AsyncIterator[SessionMessage]:
        """The pushed messages as they come; ends once the session is
        closed. On Linux it waits on the wait handle with the loop and marks
        link changes seen (as link() does) when it wakes for one."""
        try:
            handle = self.session.wait_handle if not _WINDOWS else None
            woken = False
            while not self._closing and not self.session.closed:
                message = self.session.receive(0)
                if message is not None:
                    woken = False
                    yield message
                    continue
                if woken:
                    self.session.link()  # a link change: seen, or the handle stays set
                if handle is not None and await self._signalled(handle):
                    woken = True
                    continue
                message = await self.receive(200)
                if message is not None:
                    yield message
        except Closed:
            return

    async def close(self) -> None:
        """Ends messages() and every call waiting in the session (Closed)."""
        self._closing = True
        loop = asyncio.get_running_loop()
        for wake in list(self._wakes):
            if not wake.done():
                wake.set_result(None)
        if self._wakes and not _WINDOWS:
            # The library closes the descriptor: the loop stops watching it first.
            loop.remove_reader(self.session.wait_handle)
        await self._run(self.session.close)

    async def __aenter__(self) -> "AsyncSession":
        return self

    async def __aexit__(self, *exception: Any) -> None:
        await self.close()

    def __repr__(self) -> str:
        return "<tavrix.aio.AsyncSession %r>" % (self.session,)


class _Opening:
    """open_session()'s result: awaited, the AsyncSession; or used with
    async with, which closes it at the end."""

    def __init__(self, arguments: Tuple[Any, ...], options: Dict[str, Any]) -> None:
        self._arguments, self._options = arguments, options
        self._session: Optional[AsyncSession] = None

    async def _open(self) -> AsyncSession:
        loop = asyncio.get_running_loop()
        session = await loop.run_in_executor(
            _session_worker(), functools.partial(Session, *self._arguments, **self._options))
        return AsyncSession(session)

    def __await__(self) -> Any:
        return self._open().__await__()

    async def __aenter__(self) -> AsyncSession:
        self._session = await self._open()
        return self._session

    async def __aexit__(self, *exception: Any) -> None:
        if self._session is not None:
            await self._session.close()


class AsyncSessionLibrary:
    """tavrix.SessionLibrary for asyncio: open() gives what open_session()
    gives, over this library."""

    def __init__(self, library: SessionLibrary) -> None:
        self.library = library  # the blocking SessionLibrary underneath
        self.path = library.path

    def open(self, address: str, port: int, local_port: int = 0, **options: Any) -> _Opening:
        """`session = await library.open(...)`, or `async with
        library.open(...) as session:` (the arguments of open_session,
        without `path`)."""
        if "path" in options:
            self.library.open(address, port, local_port, **options)  # its BadArgument
        return _Opening((address, port, local_port), dict(options, path=self.path))


def open_session(address: str, port: int, local_port: int = 0, **options: Any) -> _Opening:
    """tavrix.open_session() for asyncio (the same arguments), opened off the
    loop: `session = await open_session(...)`, or
    `async with open_session(...) as session:`."""
    return _Opening((address, port, local_port), options)
