"""Checks of the arguments before a call: what the library would refuse, or
misread, never reaches it. Each failure is a BadArgument naming the argument
and what is accepted."""
import ctypes
import ipaddress
from typing import Any, Tuple

from .errors import BadArgument


def _shown(value: Any) -> str:
    """The value as a message shows it: a string as a string, so that '7'
    is not mistaken for the number 7."""
    if isinstance(value, str):
        return "the string %r" % (value,)
    if isinstance(value, (int, float, type(None))):
        return repr(value)
    return "a %s" % type(value).__name__


def integer(name: str, value: Any, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise BadArgument("%s must be an integer %d to %d, not %s" % (name, low, high, _shown(value)))
    return value


def address_text(name: str, value: Any) -> bytes:
    """The server's address as the 8-bit text the library reads; `name` is
    the parameter as the caller's call names it."""
    if isinstance(value, str):
        try:
            return str(ipaddress.IPv4Address(value)).encode("ascii")
        except ValueError:
            pass
    raise BadArgument("%s must be dotted-quad IPv4 text such as '127.0.0.1', not %s"
                      % (name, _shown(value)))


def server_text(name: str, value: Any) -> bytes:
    """A session's server as the 8-bit text the library reads: a dotted quad,
    an IPv6 literal or a host name (resolved by the library as it opens);
    `name` is the parameter as the caller's call names it."""
    if isinstance(value, str) and 0 < len(value) <= 255 and value.isascii() and \
            all(" " < character < "\x7f" for character in value):
        return value.encode("ascii")
    raise BadArgument("%s must be a server's address or host name such as '127.0.0.1', '::1' "
                      "or 'plc7.local' (1 to 255 characters, no spaces), not %s"
                      % (name, _shown(value)))


def block(name: str, data: Any, limit: int) -> Tuple[Any, int]:
    """A copy of bytes-like `data` in a buffer of at least one byte (the
    library takes no null buffer), and its length."""
    if isinstance(data, str):
        raise BadArgument("%s must be bytes-like (bytes, bytearray, memoryview), not a str: "
                          "encode text first, such as %r.encode('utf-8')" % (name, data[:20]))
    try:
        content = memoryview(data).tobytes()
    except TypeError:
        raise BadArgument("%s must be bytes-like (bytes, bytearray, memoryview), not %s"
                          % (name, _shown(data))) from None
    if len(content) > limit:
        raise BadArgument("%s holds %d bytes; at most %d" % (name, len(content), limit))
    buffer = (ctypes.c_uint8 * max(len(content), 1)).from_buffer_copy(content.ljust(1, b"\0"))
    return buffer, len(content)


def signed32(value: int) -> int:
    """A 32-bit address as the signed value the library's argument holds."""
    return value - (1 << 32) if value >= 1 << 31 else value
