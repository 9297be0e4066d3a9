"""Sessions for asyncio with no thread per call: every request starts in the
library at once (Tavrix_Start*) and its future is resolved from the loop,
which watches the session's wait handle (handle_watch) while requests are
under way or receive() waits. Each time the handle is signalled the loop
takes what set it: the completions (request_window), the pushed messages
(into the session's own queue, pushed_queue) and an unseen link change
(marked seen, as link() does)."""
import asyncio
import collections
import ctypes
import functools
import sys
from typing import (TYPE_CHECKING, Any, AsyncIterator, Callable, Deque, Dict, Generator, Iterable,
                    List, Optional, Tuple, Union)

from . import arguments
from .client import MAX_BLOCK
from .errors import Closed, TavrixError
from .handle_watch import Watch, watch_for
from .pushed_queue import PushedQueue
from .request_window import Request, RequestWindow
from .session import RESULTS, Link, Session, SessionLibrary, SessionMessage, _limit

if TYPE_CHECKING or sys.version_info >= (3, 9):
    from asyncio import Future
else:  # asyncio.Future takes no parameter at run time before 3.9: the hints read Awaitable there
    from typing import Awaitable as Future

_CLOSED = RESULTS["TAVRIX_CLOSED"]
_LONGEST = 0x7FFFFFFF


def _snapshot(data: Any) -> Any:
    """The bytes of bytes-like data as they are now; anything else as it is,
    for the blocking call's own check to turn away."""
    if isinstance(data, (bytes, str)):
        return data
    try:
        return memoryview(data).tobytes()
    except TypeError:
        return data


class _Receiver:
    """A receive() waiting for a pushed message, with its time limit."""

    def __init__(self, future: "Future[Optional[SessionMessage]]") -> None:
        self.future = future
        self.timer: Optional[asyncio.TimerHandle] = None


class AsyncSession:
    """tavrix.Session for asyncio. Every call returns a future at once, its
    request already started (or waiting for a place in a full window);
    cancelling the future (or the task awaiting it) cancels the request.
    Use it from one event loop at a time."""

    def __init__(self, session: Session) -> None:
        self.session = session  # the blocking session underneath
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._watch: Optional[Watch] = None
        self._requests = RequestWindow(session, self._follow)
        self._pushed = PushedQueue(session.settings)
        self._receivers: Deque[_Receiver] = collections.deque()
        self._closing = False
        session.close_hooks.append((self._before_close, self._after_close))

    # ---- The loop and the wait handle

    def _bind(self) -> asyncio.AbstractEventLoop:
        """The running loop, watching this session's wait handle from now on."""
        loop = asyncio.get_running_loop()
        if loop is self._loop:
            return loop
        if not self._requests.idle or self._receivers:
            raise RuntimeError("%r is in use on another event loop" % (self,))
        if self._watch is not None:
            self._watch.stop()
        self._watch = watch_for(loop, self.session.wait_handle, self._ready)
        self._loop = loop
        return loop

    def _follow(self) -> None:
        """Watches the handle while anything waits for it."""
        if self._watch is None:
            return
        if self._requests.under_way or self._receivers:
            self._watch.start()
        else:
            self._watch.pause()

    def _ready(self) -> None:
        """The handle is signalled: takes everything that keeps it so."""
        if self._closing or self._loop is None:
            return
        try:
            if not self._requests.take(self._loop):
                raise self.session.failure("Tavrix_TakeCompleted", _CLOSED)
            self._take_pushed()
            self.session.link()
        except Closed:
            self._lost()
            return
        self._hand_over()
        self._follow()

    def _take_pushed(self) -> None:
        """The library's pushed messages into the session's own queue."""
        for _ in range(self.session.settings.queue_depth + 1):
            message = self.session.receive(0)
            if message is None:
                return
            self._pushed.put(message)

    def _hand_over(self) -> None:
        while self._receivers and len(self._pushed):
            receiver = self._receivers.popleft()
            if not receiver.future.done():
                receiver.future.set_result(self._pushed.take())

    # ---- Closing

    def _before_close(self) -> None:
        """Before Tavrix_Close, on any thread: nothing watches the handle after."""
        self._closing = True
        if self._watch is not None:
            self._watch.stop()

    def _after_close(self) -> None:
        loop = self._loop
        if loop is None or loop.is_closed():
            self._ended()
            return
        try:
            if asyncio.get_running_loop() is loop:
                self._ended()
                return
        except RuntimeError:
            pass
        try:
            loop.call_soon_threadsafe(self._ended)
        except RuntimeError:  # the loop closed meanwhile
            self._ended()

    def _lost(self) -> None:
        """The session closed without close() here: as if it had been."""
        self._before_close()
        self._ended()

    def _ended(self) -> None:
        """Once the library has closed: every future waiting ends with Closed
        (unless its loop has closed, when nothing can await it any more)."""
        self._closing = True
        resolve = self._loop is None or not self._loop.is_closed()
        self._requests.end(resolve)
        receivers, self._receivers = list(self._receivers), collections.deque()
        for receiver in receivers:
            if receiver.timer is not None and resolve:
                receiver.timer.cancel()
            if not receiver.future.done() and resolve:
                receiver.future.set_exception(self.session.failure("Tavrix_Receive", _CLOSED))
        self._pushed.clear()

    async def close(self) -> None:
        """Closes the session: every call under way, waiting for a place or
        for a message ends with Closed at once, and messages() ends."""
        self.session.close()
        self._ended()

    # ---- Calls

    def _call(self, future: "Future[Any]", call: str,
              begin: Callable[[], Request]) -> None:
        try:
            if self._closing:
                raise self.session.failure(call, _CLOSED)
            request = begin()
            loop = self._bind()
        except TavrixError as error:
            future.set_exception(error)
            return
        self._requests.submit(loop, request, future)

    def register(self, registration: int,
                 timeout_ms: Optional[int] = None) -> "Future[int]":
        """The server's result, 1 (new) or 2 (known)."""
        future: "Future[int]" = asyncio.get_running_loop().create_future()

        def begin() -> Request:
            arguments.integer("registration", registration, 0, 255)
            return Request("Tavrix_StartRegister",
                           lambda limit: int(self.session.library.Tavrix_StartRegister(
                               self.session.handle, registration, limit)),
                           int, None, _limit(timeout_ms))

        self._call(future, "Tavrix_StartRegister", begin)
        return future

    def read(self, area: int, address: int, length: int,
             timeout_ms: Optional[int] = None) -> "Future[bytes]":
        """The `length` bytes (0 to 7992) at `address` of `area`."""
        future: "Future[bytes]" = asyncio.get_running_loop().create_future()

        def begin() -> Request:
            arguments.integer("area", area, 0, 255)
            arguments.integer("address", address, 0, 0xFFFFFFFF)
            arguments.integer("length", length, 0, MAX_BLOCK)
            destination = (ctypes.c_uint8 * max(length, 1))()
            return Request("Tavrix_StartRead",
                           lambda limit: int(self.session.library.Tavrix_StartRead(
                               self.session.handle, area, address, length, destination, limit)),
                           lambda result: bytes(destination[:result]), destination,
                           _limit(timeout_ms))

        self._call(future, "Tavrix_StartRead", begin)
        return future

    def write(self, area: int, address: int, data: Any,
              timeout_ms: Optional[int] = None) -> "Future[int]":
        """Writes `data` (bytes-like, at most 7992 bytes, copied now); the
        server's status byte, 0 to 255."""
        future: "Future[int]" = asyncio.get_running_loop().create_future()

        def begin() -> Request:
            arguments.integer("area", area, 0, 255)
            arguments.integer("address", address, 0, 0xFFFFFFFF)
            source, length = arguments.block("data", data, MAX_BLOCK)
            return Request("Tavrix_StartWrite",
                           lambda limit: int(self.session.library.Tavrix_StartWrite(
                               self.session.handle, area, address, length, source, limit)),
                           int, source, _limit(timeout_ms))

        self._call(future, "Tavrix_StartWrite", begin)
        return future

    def send(self, data: Any) -> "Future[None]":
        """Sends one data message (at most 7997 bytes), once: done at once."""
        future: "Future[None]" = asyncio.get_running_loop().create_future()
        try:
            if self._closing:
                raise self.session.failure("Tavrix_Send", _CLOSED)
            self.session.send(data)
        except TavrixError as error:
            future.set_exception(error)
        else:
            future.set_result(None)
        return future

    def _batch(self, call: Callable[..., Any], blocks: Any,
               timeout_ms: Optional[int]) -> "Future[Any]":
        loop = asyncio.get_running_loop()
        return loop.run_in_executor(None, functools.partial(call, blocks, timeout_ms))

    def read_batch(self, blocks: Iterable[Tuple[int, int, int]], timeout_ms: Optional[int] = None
                   ) -> "Future[List[Union[bytes, TavrixError]]]":
        """Session.read_batch() on a thread of the loop's default executor:
        the library's batch call waits for the whole batch."""
        return self._batch(self.session.read_batch, list(blocks), timeout_ms)

    def write_batch(self, blocks: Iterable[Tuple[int, int, Any]], timeout_ms: Optional[int] = None
                    ) -> "Future[List[Union[int, TavrixError]]]":
        """Session.write_batch() as read_batch() runs; the data is copied now."""
        copied = [(area, address, _snapshot(data)) for area, address, data in blocks]
        return self._batch(self.session.write_batch, copied, timeout_ms)

    # ---- Pushed messages and the link

    def _receive(self, wait_ms: Optional[int]) -> "Future[Optional[SessionMessage]]":
        """The next pushed message; None when none came within `wait_ms`
        (None: no limit)."""
        loop = asyncio.get_running_loop()
        future: "Future[Optional[SessionMessage]]" = loop.create_future()
        try:
            if self._closing:
                raise self.session.failure("Tavrix_Receive", _CLOSED)
            self._bind()
            self._take_pushed()
        except TavrixError as error:
            future.set_exception(error)
            return future
        message = self._pushed.take()
        if message is not None or wait_ms == 0:
            future.set_result(message)
            return future
        receiver = _Receiver(future)
        if wait_ms is not None:
            receiver.timer = loop.call_later(wait_ms / 1000.0, self._no_message, receiver)
        self._receivers.append(receiver)
        future.add_done_callback(lambda _: self._receiver_done(receiver))
        self._follow()
        return future

    def _no_message(self, receiver: _Receiver) -> None:
        if not receiver.future.done():
            receiver.future.set_result(None)

    def _receiver_done(self, receiver: _Receiver) -> None:
        if receiver.timer is not None:
            receiver.timer.cancel()
        if receiver in self._receivers:
            self._receivers.remove(receiver)
            self._follow()

    def receive(self, wait_ms: int = 0) -> "Future[Optional[SessionMessage]]":
        """The oldest pushed message, or None when none came within
        `wait_ms` (0: none waits now). Raises Closed, also when the session
        closes during the wait."""
        try:
            arguments.integer("wait_ms", wait_ms, 0, _LONGEST)
        except TavrixError as error:
            future: "Future[Optional[SessionMessage]]" = (
                asyncio.get_running_loop().create_future())
            future.set_exception(error)
            return future
        return self._receive(wait_ms)

    async def messages(self) -> AsyncIterator[SessionMessage]:
        """The pushed messages as they come; ends once the session is closed."""
        while not self._closing:
            try:
                message = await self._receive(None)
            except Closed:
                return
            if message is not None:
                yield message

    def link(self) -> Link:
        """The link (no wait: not a coroutine); `dropped` counts the
        messages either queue dropped."""
        link = self.session.link()
        return link._replace(dropped=link.dropped + self._pushed.dropped)

    @property
    def local_port(self) -> int:
        return self.session.local_port

    @property
    def closed(self) -> bool:
        return self._closing or self.session.closed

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
        # On the loop: opening waits for nothing on the network.
        return AsyncSession(Session(*self._arguments, **self._options))

    def __await__(self) -> Generator[Any, None, AsyncSession]:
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
    """tavrix.open_session() for asyncio (the same arguments, window
    included): `session = await open_session(...)`, or
    `async with open_session(...) as session:`."""
    return _Opening((address, port, local_port), options)
