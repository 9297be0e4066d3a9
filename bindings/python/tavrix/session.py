"""The session build as Python objects: any number of sessions per process,
each with its own server, socket, time limits, pushed-message queue and link
state.

    with tavrix.open_session("127.0.0.1", 9100, wait_ms=200) as session:
        session.register(1)
        session.write(0, 0x100, b"hello")
        session.read(0, 0x100, 5, timeout_ms=50)
        session.receive(wait_ms=100)      # a SessionMessage, or None

Any thread may call on any session, and calls of one session may overlap:
the library matches each answer to its call, so this package adds no lock.
Arguments are checked before the call (BadArgument). The library's negative
results become exceptions carrying its own text: TAVRIX_TIMEOUT NoAnswer,
TAVRIX_BUSY Busy, TAVRIX_BAD_ARGUMENT BadArgument, TAVRIX_CLOSED Closed (a
NotConnected), TAVRIX_SOCKET_FAILED SendFailed (ConnectFailed when opening),
TAVRIX_NO_RESOURCES ConnectFailed, TAVRIX_CANCELLED Cancelled; nothing
waiting is None. The library's log comes as records of the "tavrix"
loggers (tavrix.log).
"""
import ctypes
import os
import threading
import warnings
from typing import (Any, Callable, Dict, Iterable, List, Literal, NamedTuple, Optional, Tuple,
                    Type, Union)

from . import arguments, batches, calls, loading, log
from .client import MAX_BLOCK
from .errors import (BadArgument, Busy, Cancelled, Closed, ConnectFailed, NoAnswer, SendFailed,
                     TavrixError)

SESSION_MAX_DATA = 7997   # largest data message, and largest pushed payload
MAX_SESSIONS = 4096       # sessions open at once
SESSION_SLOTS = 16        # the default window: requests in flight at once per session
MAX_WINDOW = 256          # the largest window
_LONGEST = 0x7FFFFFFF

# The session build's results: name, value, the error of a call and that of
# Tavrix_Open (None: no error). The same table as bindings/results.json,
# compared with it by bindings/check_declarations.py session.
RESULT_TABLE = [
    ("TAVRIX_TIMEOUT", -1, NoAnswer, NoAnswer),
    ("TAVRIX_BUSY", -2, Busy, Busy),
    ("TAVRIX_BAD_ARGUMENT", -3, BadArgument, BadArgument),
    ("TAVRIX_CLOSED", -4, Closed, Closed),
    ("TAVRIX_SOCKET_FAILED", -5, SendFailed, ConnectFailed),
    ("TAVRIX_NOTHING_WAITING", -6, None, None),
    ("TAVRIX_NO_RESOURCES", -7, ConnectFailed, ConnectFailed),
    ("TAVRIX_CANCELLED", -8, Cancelled, Cancelled),
]
RESULTS: Dict[str, int] = {name: value for name, value, _, _ in RESULT_TABLE}
_ERRORS: Dict[int, Tuple[Optional[Type[TavrixError]], Optional[Type[TavrixError]]]] = {
    value: (error, opening) for _, value, error, opening in RESULT_TABLE}
_KINDS = {1: "write", 2: "data"}


class LinkState(str):
    """A link state as every kit spells it: "nothing-heard", "answering" or
    "not-answering". It also compares equal to this package's earlier
    spelling with spaces ("nothing heard", "not answering")."""

    def __eq__(self, other: object) -> bool:
        return isinstance(other, str) and str.__eq__(self, other.replace(" ", "-"))

    def __ne__(self, other: object) -> bool:
        return not self == other

    __hash__ = str.__hash__


# TAVRIX_LINK_ states by value, as in bindings/results.json.
LINK_STATES = {
    0: LinkState("nothing-heard"),  # TAVRIX_LINK_NOTHING_HEARD
    1: LinkState("answering"),  # TAVRIX_LINK_ANSWERING
    2: LinkState("not-answering"),  # TAVRIX_LINK_NOT_ANSWERING
}

def load_library(path: Optional[loading.PathLike] = None) -> Any:
    """The session library from `path` or the places of tavrix.loading, its
    calls declared; the same object for the same file."""
    return load_session_library(path).library


class SessionMessage(NamedTuple):
    """A message the server pushed to a session, with its kind kept.

    kind: "write" (another client's write: area and address say where) or
    "data" (a data message: area and address 0). data: the payload, no
    header bytes. dropped: messages the full queue dropped since the previous
    one taken."""

    kind: Literal["write", "data"]
    area: int
    address: int
    data: bytes
    dropped: int = 0


class Link(NamedTuple):
    """The link as the session has heard it.

    state: a LinkState, "nothing-heard", "answering" or "not-answering"
    (equal also to the earlier "nothing heard" and "not answering"). ms_since_heard:
    since the last datagram from the server, None before the first.
    timeouts_in_a_row: requests that ended in NoAnswer since the server was
    last heard. dropped, refused, unmatched: counts since the session opened
    (pushed messages a full queue dropped; datagrams refused: another source,
    junk; answers no call was waiting for).

    What the session's requests met since it opened, each count stopping at
    2147483647: sent (sends the system took), resent (of those, sends after
    a request's first), answered_first (requests answered at their first
    send), answered_after_resend (answered after a resend), timed_out
    (requests that ended in NoAnswer). The round trip in microseconds,
    measured only from answers to requests sent once, None until one is:
    round_trip_us (the last), smoothed_round_trip_us, least_round_trip_us."""

    state: LinkState
    ms_since_heard: Optional[int]
    timeouts_in_a_row: int
    dropped: int
    refused: int
    unmatched: int
    sent: int = 0
    resent: int = 0
    answered_first: int = 0
    answered_after_resend: int = 0
    timed_out: int = 0
    round_trip_us: Optional[int] = None
    smoothed_round_trip_us: Optional[int] = None
    least_round_trip_us: Optional[int] = None


class Settings(NamedTuple):
    """A session's options as the library applies them: a zero option as
    its default."""

    wait_ms: int
    sends: int
    queue_depth: int
    drop_newest: bool
    queue_bytes: int
    window: int

    @property
    def limit_ms(self) -> int:
        """A call's time limit when it names none: wait_ms * sends."""
        return self.wait_ms * self.sends


def _limit(value: Optional[int], name: str = "timeout_ms") -> int:
    """None: the session's default (0 to the library)."""
    return 0 if value is None else arguments.integer(name, value, 1, _LONGEST)


def _measured(value: int) -> Optional[int]:
    """A time of the link record: None for -1, nothing measured or heard."""
    return value if value >= 0 else None


class Session:
    """One session of the session build with its server at `address`
    (dotted quad) and `port`, on `local_port` (0: the system chooses; see
    local_port). Zero options take the library's defaults: wait_ms 1000 per
    send, sends 3, queue_depth 20, the oldest message dropped from a full
    queue (drop_newest=True drops the newest), queue_bytes 32768, socket
    buffers 30000 bytes (-1: the system's), window 16 (requests under way at
    once, 1 to 256). `path` names the library file or its folder, as for
    tavrix.load().

    Raises BadArgument, ConnectFailed (socket, no resources) and OSError
    (library not found)."""

    def __init__(self, address: str, port: int, local_port: int = 0, *, wait_ms: int = 0,
                 sends: int = 0, queue_depth: int = 0, drop_newest: bool = False,
                 queue_bytes: int = 0, receive_buffer_bytes: int = 0, send_buffer_bytes: int = 0,
                 window: int = 0, steady_waits: bool = False, double_waits: bool = False,
                 wait_from_round_trip: bool = False, wait_floor_ms: int = 0,
                 path: Optional[loading.PathLike] = None) -> None:
        self.handle = 0
        # Told around Tavrix_Close (before it, then once it has returned) by
        # whoever watches the wait handle or holds started requests.
        self.close_hooks: List[Tuple[Callable[[], None], Callable[[], None]]] = []
        text = arguments.server_text("address", address)
        arguments.integer("port", port, 1, 65535)
        arguments.integer("local_port", local_port, 0, 65535)
        options = calls.Options(ctypes.sizeof(calls.Options),
                                arguments.integer("wait_ms", wait_ms, 0, 600000),
                                arguments.integer("sends", sends, 0, 100),
                                arguments.integer("queue_depth", queue_depth, 0, 100000),
                                1 if drop_newest else 0,
                                0 if queue_bytes == 0 else
                                arguments.integer("queue_bytes", queue_bytes, 7997, 1 << 24),
                                arguments.integer("receive_buffer_bytes", receive_buffer_bytes,
                                                  -1, 1 << 24),
                                arguments.integer("send_buffer_bytes", send_buffer_bytes, -1,
                                                  1 << 24),
                                arguments.integer("window", window, 0, MAX_WINDOW),
                                1 if steady_waits else 0, 1 if double_waits else 0,
                                1 if wait_from_round_trip else 0,
                                arguments.integer("wait_floor_ms", wait_floor_ms, 0, 600000))
        self.settings = Settings(options.waitMs or 1000, options.sends or 3,
                                 options.queueDepth or 20, bool(drop_newest),
                                 options.queueBytes or 32768, options.window or SESSION_SLOTS)
        self.library = load_library(path)
        result = self.library.Tavrix_Open(text, port, local_port, ctypes.byref(options))
        if result < 0:
            raise self._error("Tavrix_Open: %s (local port %d)" % (self._text(result), local_port),
                              result, opening=True)
        self.handle = result
        self.address, self.port = str(address), port
        log.opened(self.library)

    def _text(self, result: int) -> str:
        return str(self.library.Tavrix_ResultText(result).decode("ascii", "replace"))

    def failure(self, call: str, result: int) -> TavrixError:
        """The error of `call`'s negative `result`, with the library's text."""
        return self._error("%s: %s" % (call, self._text(result)), result)

    def _check(self, call: str, result: int) -> int:
        if result >= 0:
            return result
        raise self.failure(call, result)

    @staticmethod
    def _error(message: str, result: int, opening: bool = False) -> TavrixError:
        """The error of a negative result, carrying it as `result`."""
        error = _ERRORS.get(result, (TavrixError, TavrixError))[1 if opening else 0]
        return (error or TavrixError)(message, result=result)

    @property
    def closed(self) -> bool:
        """True once close() was called here, or the library's session has
        ended (another thread closed it)."""
        return self.handle == 0 or self.library.Tavrix_LocalPort(self.handle) < 0

    @property
    def local_port(self) -> int:
        """The session's local port, 1 to 65535. Raises Closed."""
        return self._check("Tavrix_LocalPort", self.library.Tavrix_LocalPort(self.handle))

    def register(self, registration: int, timeout_ms: Optional[int] = None) -> int:
        """Returns the server's result, 1 (new) or 2 (known). `timeout_ms`
        None takes the session's default (wait_ms * sends)."""
        arguments.integer("registration", registration, 0, 255)
        return self._check("Tavrix_Register",
                           self.library.Tavrix_Register(self.handle, registration, _limit(timeout_ms)))

    def read(self, area: int, address: int, length: int, timeout_ms: Optional[int] = None) -> bytes:
        """Returns the `length` bytes (0 to 7992) at `address` of `area`."""
        arguments.integer("area", area, 0, 255)
        arguments.integer("address", address, 0, 0xFFFFFFFF)
        arguments.integer("length", length, 0, MAX_BLOCK)
        destination = (ctypes.c_uint8 * max(length, 1))()
        result = self._check("Tavrix_Read", self.library.Tavrix_Read(
            self.handle, area, address, length, destination, _limit(timeout_ms)))
        return bytes(destination[:result])

    def write(self, area: int, address: int, data: Any, timeout_ms: Optional[int] = None) -> int:
        """Writes `data` (bytes-like, at most 7992 bytes); returns the server's
        status byte, 0 to 255."""
        arguments.integer("area", area, 0, 255)
        arguments.integer("address", address, 0, 0xFFFFFFFF)
        source, length = arguments.block("data", data, MAX_BLOCK)
        return self._check("Tavrix_Write", self.library.Tavrix_Write(
            self.handle, area, address, length, source, _limit(timeout_ms)))

    def read_batch(self, blocks: Iterable[Tuple[int, int, int]],
                   timeout_ms: Optional[int] = None) -> List[Union[bytes, TavrixError]]:
        """Reads each (area, address, length) of `blocks` (1 to 65536 of
        them) in one call, spread over the window, `timeout_ms` bounding the
        whole batch. Returns one entry per block, in order: its bytes, or
        the error its read would have raised, not raised (Busy for a block
        whose turn did not come in time). Raises BadArgument and Closed
        when nothing was done."""
        return batches.read_batch(self, blocks, _limit(timeout_ms))

    def write_batch(self, blocks: Iterable[Tuple[int, int, Any]],
                    timeout_ms: Optional[int] = None) -> List[Union[int, TavrixError]]:
        """Writes each (area, address, data) of `blocks` in one call, as
        read_batch() reads. Returns one entry per block: the server's status
        byte, or the error its write would have raised."""
        return batches.write_batch(self, blocks, _limit(timeout_ms))

    def send(self, data: Any) -> None:
        """Sends one data message (bytes-like, at most 7997 bytes), once."""
        source, length = arguments.block("data", data, SESSION_MAX_DATA)
        self._check("Tavrix_Send", self.library.Tavrix_Send(self.handle, source, length))

    def receive(self, wait_ms: int = 0) -> Optional[SessionMessage]:
        """The oldest pushed message, or None when none came within `wait_ms`
        (0: none waits now). Raises Closed, also when the session closes
        during the wait."""
        arguments.integer("wait_ms", wait_ms, 0, _LONGEST)
        record = calls.Pushed(ctypes.sizeof(calls.Pushed))
        buffer = (ctypes.c_uint8 * SESSION_MAX_DATA)()
        result = self.library.Tavrix_Receive(self.handle, ctypes.byref(record), buffer,
                                             SESSION_MAX_DATA, wait_ms)
        if result == RESULTS["TAVRIX_NOTHING_WAITING"] or (
                result == RESULTS["TAVRIX_TIMEOUT"] and wait_ms > 0):
            return None
        self._check("Tavrix_Receive", result)
        return SessionMessage(_KINDS.get(record.kind, "data"), record.area,  # type: ignore[arg-type]
                              record.address, bytes(buffer[:result]), record.dropped)

    def link(self) -> Link:
        """The link as the session has heard it; marks its change seen (the
        wait handle stays signalled until then)."""
        # The round trips start at "none measured", which they stay with a
        # library that fills only the record's first seven fields.
        record = calls.Link(ctypes.sizeof(calls.Link), roundTripUs=-1, smoothedRoundTripUs=-1,
                            leastRoundTripUs=-1)
        self._check("Tavrix_Link", self.library.Tavrix_Link(self.handle, ctypes.byref(record)))
        return Link(LINK_STATES.get(record.state, LINK_STATES[0]), _measured(record.msSinceHeard),
                    record.timeoutsInARow, record.dropped, record.refused, record.unmatched,
                    record.sent, record.resent, record.answeredFirst, record.answeredAfterResend,
                    record.timedOut, _measured(record.roundTripUs),
                    _measured(record.smoothedRoundTripUs), _measured(record.leastRoundTripUs))

    @property
    def wait_handle(self) -> int:
        """A handle signalled while a pushed message waits or a link change
        is unseen: a file descriptor on Linux (wait for readable; never read
        or close it), an event HANDLE on Windows. Valid until close()."""
        handle = ctypes.c_ssize_t()
        self._check("Tavrix_WaitHandle", self.library.Tavrix_WaitHandle(self.handle,
                                                                        ctypes.byref(handle)))
        return handle.value

    def fileno(self) -> int:
        """The wait handle, so that a session can be given to select and
        selectors directly (Linux)."""
        return self.wait_handle

    def close(self) -> None:
        """Closes the session: its calls waiting in other threads raise
        Closed at once, queued messages are lost. Closing again does
        nothing."""
        handle, self.handle = self.handle, 0
        if handle:
            for before, _ in list(self.close_hooks):
                before()
            self.library.Tavrix_Close(handle)
            for _, after in list(self.close_hooks):
                after()

    def __del__(self) -> None:
        """A session dropped open is closed here, as a socket is, with a
        ResourceWarning: its socket and wait handle are not kept to the end
        of the process."""
        if getattr(self, "handle", 0):
            warnings.warn("unclosed %r" % (self,), ResourceWarning, source=self)
            self.close()

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exception: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<tavrix.Session %d %s:%s%s>" % (self.handle, getattr(self, "address", "?"),
                                               getattr(self, "port", "?"),
                                               " closed" if self.handle == 0 else "")


class SessionLibrary:
    """The session build's library, as tavrix.load("session") gives it: one
    object per library file, whose open() makes sessions. `library` is the
    ctypes library with every call declared, `path` the file it came from."""

    build = "session"

    def __init__(self, library: Any, path: str) -> None:
        self.library = library
        self.path = path

    def open(self, address: str, port: int, local_port: int = 0, **options: Any) -> Session:
        """Opens a Session over this library (the arguments of open_session,
        without `path`)."""
        if "path" in options:
            raise BadArgument("path is the library's: give it to tavrix.load(\"session\", path=...), "
                              "not to open()")
        return Session(address, port, local_port, path=self.path, **options)

    def __repr__(self) -> str:
        return "<tavrix.SessionLibrary %s>" % (self.path,)


_libraries: Dict[str, SessionLibrary] = {}
_loading = threading.Lock()


def load_session_library(path: Optional[loading.PathLike] = None) -> SessionLibrary:
    """tavrix.load("session", path): the SessionLibrary of the file found
    there or in the places of tavrix.loading, its calls declared; the same
    object for the same file."""
    library, found = loading.open_library("session", path)
    key = os.path.realpath(found) if os.path.exists(found) else found
    with _loading:
        if key not in _libraries:
            calls.declare(library, calls.SESSION, calls.SESSION_OPTIONAL)
            _libraries[key] = SessionLibrary(library, found)
        loaded = _libraries[key]
    # Its log to the "tavrix" loggers, at the level they want now (looked
    # at again here as each session opens, before its first line).
    log.follow(loaded.library)
    return loaded


def open_session(address: str, port: int, local_port: int = 0, *, wait_ms: int = 0, sends: int = 0,
                 queue_depth: int = 0, drop_newest: bool = False, queue_bytes: int = 0,
                 receive_buffer_bytes: int = 0, send_buffer_bytes: int = 0, window: int = 0,
                 steady_waits: bool = False, double_waits: bool = False,
                 wait_from_round_trip: bool = False, wait_floor_ms: int = 0,
                 path: Optional[loading.PathLike] = None) -> Session:
    """Opens a Session (the same arguments)."""
    return Session(address, port, local_port, wait_ms=wait_ms, sends=sends,
                   queue_depth=queue_depth, drop_newest=drop_newest, queue_bytes=queue_bytes,
                   receive_buffer_bytes=receive_buffer_bytes, send_buffer_bytes=send_buffer_bytes,
                   window=window, steady_waits=steady_waits, double_waits=double_waits,
                   wait_from_round_trip=wait_from_round_trip, wait_floor_ms=wait_floor_ms,
                   path=path)
