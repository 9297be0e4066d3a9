"""The started requests of one asyncio session.

Each request starts in the library at once (Tavrix_Start*), or, while the
session's window is full, waits here in the order it came and starts when a
completion frees a place, within its own time limit (else Busy, as its
blocking call would end). Every future is resolved exactly once: from the
completion Tavrix_TakeCompleted hands over, with Closed when the session
closes, or by its own cancellation, which cancels the request in the
library. A request keeps its buffer until its completion has been taken."""
import asyncio
import collections
import ctypes
import math
from typing import Any, Callable, Deque, Dict, Optional

from .session import MAX_WINDOW, RESULTS, Session

_BUSY = RESULTS["TAVRIX_BUSY"]
_CLOSED = RESULTS["TAVRIX_CLOSED"]
_TAKEN_AT_ONCE = 64
# A window found full while this session has fewer requests under way than
# it holds: other callers (blocking calls, batches) hold places, and free
# them without a completion to wake on; the waiting requests look again
# this often.
_LOOK_AGAIN_S = 0.01


class Request:
    """One request. `start(limit_ms)` starts it in the library (0: the
    session's default limit) and returns its number or a negative result;
    `finish(result)` turns a result of 0 or more into the future's value;
    `keep` is the buffer the library reads or writes until completion."""

    def __init__(self, call: str, start: Callable[[int], int], finish: Callable[[int], Any],
                 keep: Any, limit_ms: int) -> None:
        self.call, self.start, self.finish, self.keep = call, start, finish, keep
        self.limit_ms = limit_ms  # 0: the session's default
        self.future: "Optional[asyncio.Future[Any]]" = None
        self.number = 0
        self.deadline = 0.0  # on the loop's clock
        self.expiry: Optional[asyncio.TimerHandle] = None


class RequestWindow:
    def __init__(self, session: Session, changed: Callable[[], None]) -> None:
        self._session = session
        self._changed = changed  # told when the first request starts and when none is left
        self._started: Dict[int, Request] = {}
        self._waiting: Deque[Request] = collections.deque()
        self._numbers = (ctypes.c_int32 * _TAKEN_AT_ONCE)()
        self._results = (ctypes.c_int32 * _TAKEN_AT_ONCE)()
        self._look_again: Optional[asyncio.TimerHandle] = None

    @property
    def under_way(self) -> bool:
        """Requests started and not yet taken: their completions will signal."""
        return bool(self._started)

    @property
    def idle(self) -> bool:
        return not self._started and not self._waiting

    def submit(self, loop: asyncio.AbstractEventLoop, request: Request,
               future: "asyncio.Future[Any]") -> None:
        request.future = future
        limit_ms = request.limit_ms or self._session.settings.limit_ms
        request.deadline = loop.time() + limit_ms / 1000.0
        future.add_done_callback(lambda _: self._cancelled(request))
        if self._waiting or not self._start(request, request.limit_ms):
            self._wait(loop, request)

    def _start(self, request: Request, limit_ms: int) -> bool:
        """Starts the request, or fails it; False when the window is full."""
        number = request.start(limit_ms)
        if number == _BUSY:
            return False
        if number < 0:
            self._fail(request, number)
            return True
        request.number = number
        self._started[number] = request
        if len(self._started) == 1:
            self._changed()
        return True

    def _wait(self, loop: asyncio.AbstractEventLoop, request: Request) -> None:
        self._waiting.append(request)
        request.expiry = loop.call_at(request.deadline, self._expire, request)
        self._look_later(loop)

    def _look_later(self, loop: asyncio.AbstractEventLoop) -> None:
        if (self._waiting and self._look_again is None
                and len(self._started) < self._session.settings.window):
            self._look_again = loop.call_later(_LOOK_AGAIN_S, self._look_now, loop)

    def _look_now(self, loop: asyncio.AbstractEventLoop) -> None:
        self._look_again = None
        self._start_waiting(loop)

    def _start_waiting(self, loop: asyncio.AbstractEventLoop) -> None:
        while self._waiting:
            request = self._waiting[0]
            left_ms = math.ceil((request.deadline - loop.time()) * 1000.0)
            if left_ms <= 0:
                self._expire(request)
                continue
            if not self._start(request, left_ms):
                break
            self._waiting.popleft()
            if request.expiry is not None:
                request.expiry.cancel()
        self._look_later(loop)

    def _expire(self, request: Request) -> None:
        """Its time limit ended before its turn: Busy, nothing sent."""
        if request in self._waiting:
            self._waiting.remove(request)
        if request.expiry is not None:
            request.expiry.cancel()
        self._fail(request, _BUSY)

    def _fail(self, request: Request, result: int) -> None:
        if request.future is not None and not request.future.done():
            request.future.set_exception(self._session.failure(request.call, result))

    def _cancelled(self, request: Request) -> None:
        """The future's done callback: a cancelled one cancels its request."""
        if request.future is None or not request.future.cancelled():
            return
        if self._started.get(request.number) is request:
            # Its completion, TAVRIX_CANCELLED, is still taken as any other:
            # the buffer stays kept until then.
            self._session.library.Tavrix_Cancel(self._session.handle, request.number)
        elif request in self._waiting:
            self._waiting.remove(request)
            if request.expiry is not None:
                request.expiry.cancel()

    def take(self, loop: asyncio.AbstractEventLoop) -> bool:
        """Takes every completion waiting and starts what then fits the
        window. False when the session has closed."""
        for _ in range(MAX_WINDOW // _TAKEN_AT_ONCE + 1):
            count = self._session.library.Tavrix_TakeCompleted(
                self._session.handle, self._numbers, self._results, _TAKEN_AT_ONCE, 0)
            if count < 0:
                return False
            for index in range(count):
                self._complete(self._numbers[index], self._results[index])
            if count < _TAKEN_AT_ONCE:
                break
        self._start_waiting(loop)
        if not self._started:
            self._changed()
        return True

    def _complete(self, number: int, result: int) -> None:
        request = self._started.pop(number, None)
        if request is None or request.future is None or request.future.done():
            return  # another's request, or one cancelled already
        if result < 0:
            request.future.set_exception(self._session.failure(request.call, result))
        else:
            request.future.set_result(request.finish(result))

    def end(self, resolve: bool = True) -> None:
        """The session has closed: every request ends with Closed, once;
        with `resolve` False (their loop has closed) they are only let go."""
        ended = list(self._started.values()) + list(self._waiting)
        self._started.clear()
        self._waiting.clear()
        look_again, self._look_again = self._look_again, None
        if not resolve:
            return
        if look_again is not None:
            look_again.cancel()
        for request in ended:
            if request.expiry is not None:
                request.expiry.cancel()
            self._fail(request, _CLOSED)
