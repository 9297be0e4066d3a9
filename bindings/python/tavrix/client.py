"""The two builds as Python objects.

Results become Python terms: bytes for data, an exception for -1 and for
refusals, a PushedMessage (direct build) or raw bytes (threaded build) for a
pushed message. Arguments are checked before the call (ValueError), so a call
never reaches the library with a length it would refuse.
"""
import collections
import contextlib
import ctypes
import ipaddress
import threading

from .errors import ConnectFailed, NoAnswer, Refused, SendFailed

MAX_BLOCK = 7992           # largest read or write
THREADED_MAX_DATA = 7996   # largest Mem_TransData of the threaded build
DIRECT_MAX_DATA = 7997     # largest Mem_TransData of the direct build
THREADED_RECEIVE_BYTES = 7999
DIRECT_RECEIVE_BYTES = 7997

PushedMessage = collections.namedtuple("PushedMessage", "area address data")
PushedMessage.__doc__ = """A message the server pushed, as the direct build hands it over:
a write's area, address and data, or a data message's data with area 0 and
address 0."""


def _check_int(name, value, low, high):
    if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
        raise ValueError("%s must be an integer %d to %d, not %r" % (name, low, high, value))


def _signed32(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def _address_text(address):
    try:
        return str(ipaddress.IPv4Address(address)).encode("ascii")
    except (ipaddress.AddressValueError, ValueError) as error:
        raise ValueError("server address must be dotted-quad IPv4 text: %s" % error) from None


def _block(name, data, limit):
    data = bytes(data)
    if len(data) > limit:
        raise ValueError("%s holds %d bytes; at most %d" % (name, len(data), limit))
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0")), len(data)


def _check_block_arguments(area, address, length):
    _check_int("area", area, 0, 255)
    _check_int("address", address, 0, 0xFFFFFFFF)
    _check_int("length", length, 0, MAX_BLOCK)


class _Client:
    """What both builds share: connecting and sending data."""

    MAX_DATA = 0

    def __init__(self, library, path):
        self.library = library  # the ctypes library, with every call declared
        self.path = path

    def connect(self, server_address, server_port, local_port=0):
        """Sets the server (dotted-quad text, port) and binds local_port (0 lets
        the system choose). Raises ConnectFailed for -1."""
        _check_int("server_port", server_port, 0, 65535)
        _check_int("local_port", local_port, 0, 65535)
        if self.library.Mem_Connect(_address_text(server_address), server_port, local_port) != 1:
            raise ConnectFailed("no endpoint on local port %d" % local_port)

    def send(self, data):
        """Sends one data message (Mem_TransData). Raises SendFailed for -1."""
        buffer, length = _block("data", data, self.MAX_DATA)
        result = self.library.Mem_TransData(buffer, length)
        if result == -1:
            raise SendFailed("data message not sent")
        if result == 0:
            raise Refused("data message refused")


class Threaded(_Client):
    """The threaded build. Any thread may call. A second request of a kind
    (registration, read, write) while one of that kind is in progress raises
    Refused, as the library refuses it; the binding keeps its own calls of a
    kind apart, so that a write's 0 is always its status and a read of length 0
    always a genuine read."""

    MAX_DATA = THREADED_MAX_DATA

    def __init__(self, library, path):
        super().__init__(library, path)
        self._kinds = {kind: threading.Lock() for kind in ("register", "read", "write")}

    @contextlib.contextmanager
    def _claim(self, kind):
        lock = self._kinds[kind]
        if not lock.acquire(blocking=False):
            raise Refused("a %s is already in progress" % kind)
        try:
            yield
        finally:
            lock.release()

    def register(self, registration):
        """Returns the server's result, 1 or 2. Raises NoAnswer after three
        unanswered sends (about 3 s), Refused while another registration runs."""
        _check_int("registration", registration, 0, 255)
        with self._claim("register"):
            result = self.library.Mem_Reg(registration)
        if result == -1:
            raise NoAnswer("no registration answer after three sends")
        if result == 0:
            raise Refused("a registration is already in progress")
        return result

    def read(self, area, address, length):
        """Returns `length` bytes read from the server. Raises NoAnswer after
        three unanswered sends, Refused while another read runs."""
        _check_block_arguments(area, address, length)
        destination = (ctypes.c_uint8 * max(length, 1))()
        with self._claim("read"):
            result = self.library.Mem_Read(area, _signed32(address), length, destination)
        if result == -1:
            raise NoAnswer("no read answer after three sends")
        if result == 0 and length > 0:
            raise Refused("a read is already in progress")
        return bytes(destination[:result])

    def write(self, area, address, data):
        """Writes `data` (at most 7992 bytes) and returns the server's status
        byte, 0 to 255. Raises NoAnswer after three unanswered sends, Refused
        while another write runs."""
        _check_int("area", area, 0, 255)
        _check_int("address", address, 0, 0xFFFFFFFF)
        source, length = _block("data", data, MAX_BLOCK)
        with self._claim("write"):
            result = self.library.Mem_Write(area, source, _signed32(address), length)
        if result == -1:
            raise NoAnswer("no write answer after three sends")
        return result

    def receive(self):
        """The oldest waiting pushed message, without its type byte: a write's
        7-byte block header or a data message's 2-byte length, then the data.
        None when nothing waits."""
        destination = (ctypes.c_uint8 * THREADED_RECEIVE_BYTES)()
        count = self.library.Mem_Receive(destination)
        return bytes(destination[:count]) if count > 0 else None

    def close(self):
        """Stops the receiver thread and closes the endpoint."""
        self.library.Mem_Close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


class Direct(_Client):
    """The direct build. Every call runs on the caller's thread, and the
    confirmed ones poll for up to about one second. The library state is
    unguarded, so the binding lets one call in at a time; others wait."""

    MAX_DATA = DIRECT_MAX_DATA

    def __init__(self, library, path):
        super().__init__(library, path)
        self._one_at_a_time = threading.Lock()

    def connect(self, server_address, server_port, local_port=0):
        with self._one_at_a_time:
            super().connect(server_address, server_port, local_port)

    def send(self, data):
        with self._one_at_a_time:
            super().send(data)

    def register(self, registration):
        """Returns the server's result, 1 or 2. Raises NoAnswer when no answer
        came within about one second, or the first datagram was not a
        registration answer of 1 or 2."""
        _check_int("registration", registration, 0, 255)
        with self._one_at_a_time:
            result = self.library.Mem_Reg(registration)
        if result == -1:
            raise NoAnswer("no registration answer of 1 or 2")
        return result

    def read(self, area, address, length):
        """Returns the data of the first datagram that arrives: the length its
        answer states, at most `length` bytes (b"" when the answer states 0).
        Raises NoAnswer when nothing came within about one second."""
        _check_block_arguments(area, address, length)
        destination = (ctypes.c_uint8 * max(length, 1))()
        with self._one_at_a_time:
            result = self.library.Mem_Read(area, _signed32(address), length, destination)
        if result == -1:
            raise NoAnswer("no read answer within about one second")
        return bytes(destination[:min(result, length)])

    def write(self, area, address, data):
        """Writes `data` (at most 7992 bytes) and returns the status byte of
        the first datagram that arrives, 0 to 255. Raises NoAnswer when nothing
        came within about one second."""
        _check_int("area", area, 0, 255)
        _check_int("address", address, 0, 0xFFFFFFFF)
        source, length = _block("data", data, MAX_BLOCK)
        with self._one_at_a_time:
            result = self.library.Mem_Write(area, source, _signed32(address), length)
        if result == -1:
            raise NoAnswer("no write answer within about one second")
        return result

    def receive(self):
        """One look for a pushed message: a PushedMessage, or None when none
        was taken (also for a pushed message without data, which the library
        reports as 0 bytes)."""
        area = ctypes.c_uint8()
        address = ctypes.c_uint32()
        destination = (ctypes.c_uint8 * DIRECT_RECEIVE_BYTES)()
        with self._one_at_a_time:
            count = self.library.Mem_Receive(ctypes.byref(area), ctypes.byref(address), destination)
        if count <= 0:
            return None
        return PushedMessage(area.value, address.value, bytes(destination[:count]))
