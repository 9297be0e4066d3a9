"""The two builds as Python objects.

Results become Python terms: bytes for data, a PushedMessage for a pushed
message, an exception for -1 and for refusals. Arguments are checked before
the call (BadArgument), so a call never reaches the library with a value it
would refuse. The library's state is process-wide, so are the locks here:
calls of one kind (the threaded build) or any two calls (the direct build),
made from any thread through any client of the build, wait their turn.
"""
import contextlib
import ctypes
import threading
from typing import Any, Dict, Iterator, NamedTuple, Optional, Set

from . import arguments
from .errors import ConnectFailed, NoAnswer, NotConnected, Refused, SendFailed

MAX_BLOCK = 7992           # largest read or write
THREADED_MAX_DATA = 7996   # largest Mem_TransData of the threaded build
DIRECT_MAX_DATA = 7997     # largest Mem_TransData of the direct build
THREADED_RECEIVE_BYTES = 7999
DIRECT_RECEIVE_BYTES = 7997



class Turns:
    """A lock that threads take in the order they asked for it."""

    def __init__(self) -> None:
        self._condition = threading.Condition(threading.Lock())
        self._next = 0          # the ticket the next thread to ask gets
        self._serving = 0       # the ticket whose turn it is
        self._abandoned: Set[int] = set()

    @property
    def queued(self) -> int:
        """The threads holding or waiting for their turn."""
        with self._condition:
            return self._next - self._serving - len(self._abandoned)

    def _skip_abandoned(self) -> None:
        while self._serving in self._abandoned:
            self._abandoned.discard(self._serving)
            self._serving += 1
        self._condition.notify_all()

    def __enter__(self) -> None:
        with self._condition:
            ticket = self._next
            self._next += 1
            try:
                while ticket != self._serving:
                    self._condition.wait()
            except BaseException:
                # Interrupted while waiting (KeyboardInterrupt): its turn
                # passes to the next, or the line would stop here.
                self._abandoned.add(ticket)
                self._skip_abandoned()
                raise

    def __exit__(self, *exception: Any) -> None:
        with self._condition:
            self._serving += 1
            self._skip_abandoned()


# The threaded build takes one request of each kind at a time; the direct
# build one call of any kind.
THREADED_TURNS: Dict[str, Turns] = {kind: Turns() for kind in ("register", "read", "write")}
DIRECT_TURNS = Turns()


class PushedMessage(NamedTuple):
    """A message the server pushed.

    data: the direct build's data of a pushed write or data message; the
    threaded build's message as the library hands it over, without its type
    byte (a write's 7-byte block header or a data message's 2-byte length,
    then the data), as the library cannot tell the two apart.
    area, address: the direct build's (0 and 0 for a data message); None from
    the threaded build."""

    data: bytes
    area: Optional[int] = None
    address: Optional[int] = None


class _Client:
    """What both builds share: the connection, sending data, close() and
    `with`."""

    BUILD = ""
    MAX_DATA = 0

    def __init__(self, library: ctypes.CDLL, path: str) -> None:
        self.library = library  # the ctypes library, with every call declared
        self.path = path
        self._connected = False

    @property
    def connected(self) -> bool:
        """True from a successful connect() until close()."""
        return self._connected

    def _lock(self, kind: str) -> Any:
        raise NotImplementedError

    @contextlib.contextmanager
    def _turn(self, kind: str, call: str) -> Iterator[None]:
        """Waits for this kind's turn, then makes sure the client is
        connected: a close() while the call waited is seen."""
        with self._lock(kind):
            if not self._connected:
                raise NotConnected("%s: not connected: call connect() first (again after close())"
                                   % call)
            yield

    def connect(self, server_address: str, server_port: int, local_port: int = 0) -> None:
        """Sets the server (dotted-quad text, port) and binds local_port (0 lets
        the system choose). Raises ConnectFailed for -1. May be called again to
        change the server or the local port."""
        text = arguments.address_text("server_address", server_address)
        arguments.integer("server_port", server_port, 0, 65535)
        arguments.integer("local_port", local_port, 0, 65535)
        with self._lock("connect"):
            self._connected = self.library.Mem_Connect(text, server_port, local_port) == 1
        if not self._connected:
            raise ConnectFailed("no endpoint on local port %d" % local_port)

    def send(self, data: Any) -> None:
        """Sends one data message (bytes-like, at most MAX_DATA bytes). Raises
        SendFailed for -1."""
        buffer, length = arguments.block("data", data, self.MAX_DATA)
        with self._turn("send", "send"):
            result = self.library.Mem_TransData(buffer, length)
        if result == -1:
            raise SendFailed("data message not sent")
        if result == 0:
            raise Refused("data message refused")

    def close(self) -> None:
        raise NotImplementedError

    def __enter__(self) -> "_Client":
        return self

    def __exit__(self, *exception: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<tavrix.%s %s%s>" % (type(self).__name__, self.path,
                                     " connected" if self._connected else "")


class Threaded(_Client):
    """The threaded build. Any thread may call. Requests of different kinds
    (registration, read, write) run at once; a second of a kind in progress
    waits for the first to end, from whichever thread or client it comes."""

    BUILD = "threaded"
    MAX_DATA = THREADED_MAX_DATA

    def _lock(self, kind: str) -> Any:
        return THREADED_TURNS.get(kind) or contextlib.nullcontext()

    def register(self, registration: int) -> int:
        """Returns the server's result, 1 (new) or 2 (known). Raises NoAnswer
        after three unanswered sends (about 3 s)."""
        arguments.integer("registration", registration, 0, 255)
        with self._turn("register", "register"):
            result: int = self.library.Mem_Reg(registration)
        if result == -1:
            raise NoAnswer("no registration answer after three sends")
        if result == 0:
            raise Refused("the library was running a registration made outside this package")
        return result

    def read(self, area: int, address: int, length: int) -> bytes:
        """Returns the `length` bytes (0 to 7992) at `address` of `area`.
        Raises NoAnswer after three unanswered sends."""
        arguments.integer("area", area, 0, 255)
        arguments.integer("address", address, 0, 0xFFFFFFFF)
        arguments.integer("length", length, 0, MAX_BLOCK)
        destination = (ctypes.c_uint8 * max(length, 1))()
        with self._turn("read", "read"):
            result = self.library.Mem_Read(area, arguments.signed32(address), length, destination)
        if result == -1:
            raise NoAnswer("no read answer after three sends")
        if result == 0 and length > 0:
            raise Refused("the library was running a read made outside this package")
        return bytes(destination[:result])

    def write(self, area: int, address: int, data: Any) -> int:
        """Writes `data` (bytes-like, at most 7992 bytes) and returns the
        server's status byte, 0 to 255 (0 is a status, not an error). Raises
        NoAnswer after three unanswered sends."""
        arguments.integer("area", area, 0, 255)
        arguments.integer("address", address, 0, 0xFFFFFFFF)
        source, length = arguments.block("data", data, MAX_BLOCK)
        with self._turn("write", "write"):
            result: int = self.library.Mem_Write(area, source, arguments.signed32(address), length)
        if result == -1:
            raise NoAnswer("no write answer after three sends")
        return result

    def receive(self) -> Optional[PushedMessage]:
        """The oldest waiting pushed message, None when none waits. Messages
        that arrived before close() can still be taken after it."""
        destination = (ctypes.c_uint8 * THREADED_RECEIVE_BYTES)()
        count = self.library.Mem_Receive(destination)
        return PushedMessage(bytes(destination[:count])) if count > 0 else None

    def close(self) -> None:
        """Stops the receiver thread and closes the endpoint; later calls raise
        NotConnected until the next connect()."""
        self._connected = False
        self.library.Mem_Close()

    def __enter__(self) -> "Threaded":
        return self


class Direct(_Client):
    """The direct build. Every call runs on the caller's thread, and the
    confirmed ones poll for up to about one second. The library's state is
    unguarded, so one call runs at a time; others wait their turn."""

    BUILD = "direct"
    MAX_DATA = DIRECT_MAX_DATA

    def _lock(self, kind: str) -> Any:
        return DIRECT_TURNS

    def register(self, registration: int) -> int:
        """Returns the server's result, 1 or 2. Raises NoAnswer when no answer
        came within about one second, or the first datagram was not a
        registration answer of 1 or 2."""
        arguments.integer("registration", registration, 0, 255)
        with self._turn("register", "register"):
            result: int = self.library.Mem_Reg(registration)
        if result == -1:
            raise NoAnswer("no registration answer of 1 or 2 within about one second")
        return result

    def read(self, area: int, address: int, length: int) -> bytes:
        """Returns the data of the first datagram that arrives: the length its
        answer states, at most `length` bytes (b"" when the answer states 0).
        Raises NoAnswer when nothing came within about one second."""
        arguments.integer("area", area, 0, 255)
        arguments.integer("address", address, 0, 0xFFFFFFFF)
        arguments.integer("length", length, 0, MAX_BLOCK)
        destination = (ctypes.c_uint8 * max(length, 1))()
        with self._turn("read", "read"):
            result = self.library.Mem_Read(area, arguments.signed32(address), length, destination)
        if result == -1:
            raise NoAnswer("no read answer within about one second")
        return bytes(destination[:min(result, length)])

    def write(self, area: int, address: int, data: Any) -> int:
        """Writes `data` (bytes-like, at most 7992 bytes) and returns the
        status byte of the first datagram that arrives, 0 to 255. Raises
        NoAnswer when nothing came within about one second."""
        arguments.integer("area", area, 0, 255)
        arguments.integer("address", address, 0, 0xFFFFFFFF)
        source, length = arguments.block("data", data, MAX_BLOCK)
        with self._turn("write", "write"):
            result: int = self.library.Mem_Write(area, source, arguments.signed32(address), length)
        if result == -1:
            raise NoAnswer("no write answer within about one second")
        return result

    def receive(self) -> Optional[PushedMessage]:
        """One look for a pushed message: a PushedMessage with its area and
        address (0 and 0 for a data message), or None when none was taken
        (also for a pushed message without data, which the library reports as
        0 bytes)."""
        area = ctypes.c_uint8()
        address = ctypes.c_uint32()
        destination = (ctypes.c_uint8 * DIRECT_RECEIVE_BYTES)()
        with DIRECT_TURNS:
            count = self.library.Mem_Receive(ctypes.byref(area), ctypes.byref(address), destination)
        if count <= 0:
            return None
        return PushedMessage(bytes(destination[:count]), area.value, address.value)

    def close(self) -> None:
        """Ends this client's connection: later calls raise NotConnected until
        the next connect(). The direct build has no call that closes its
        endpoint; it stays open until the next connect() or the process
        ends."""
        with DIRECT_TURNS:
            self._connected = False

    def __enter__(self) -> "Direct":
        return self
