"""Exceptions: the library's results that are not answers, and arguments
turned away before a call."""
from typing import Optional


class TavrixError(Exception):
    """Base of every error the package raises for a call. `result` is the
    session build's result that raised it (a negative TAVRIX_ code, as in
    tavrix.session.RESULTS), None when the package raised it itself."""

    def __init__(self, *args: object, result: Optional[int] = None) -> None:
        super().__init__(*args)
        self.result = result


class NoAnswer(TavrixError):
    """-1 from a registration, read or write: no (acceptable) answer in time."""


class Refused(TavrixError):
    """0 where 0 is a refusal: the library was already running a request of
    that kind, made by code outside this package (calls through the package
    wait their turn instead). Nothing was sent."""


class NotConnected(TavrixError):
    """A call before connect() succeeded or after close(): raised at once,
    nothing was sent."""


class Closed(NotConnected):
    """A session call after close(), or on a session another thread closed
    meanwhile (the session build's TAVRIX_CLOSED): calls waiting in a session
    end with it at once when it closes."""


class Busy(TavrixError):
    """The session build's TAVRIX_BUSY: the call waited for its turn (a
    registration, an overlapping write, a free request slot) and its time
    limit ended first. Nothing was sent."""


class Cancelled(TavrixError):
    """The session build's TAVRIX_CANCELLED: a started request was cancelled
    before it completed, by a call other than the package's own (a
    tavrix.aio call whose task was cancelled ends with
    asyncio.CancelledError instead)."""


class ConnectFailed(TavrixError):
    """-1 from Mem_Connect: the endpoint could not be opened on the local port,
    or (threaded build) the receiver thread could not be started."""


class SendFailed(TavrixError):
    """-1 from Mem_TransData: the system did not send the data message."""


class BadArgument(TavrixError, ValueError):
    """An argument turned away before the call (wrong type, out of range, over
    a limit, malformed address text); the message names the argument and what
    is accepted. Nothing reached the library."""
