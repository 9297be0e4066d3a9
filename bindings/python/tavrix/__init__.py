"""tavrix for Python: the client library's calls through ctypes.

    import tavrix
    client = tavrix.load("threaded")            # or load("direct", path=...)
    client.connect("127.0.0.1", 9100)
    client.register(1)                          # 1 or 2
    client.write(0, 0x100, b"hello")            # status byte
    client.read(0, 0x100, 5)                    # b"hello"
    client.receive()                            # pushed message or None
    client.close()                              # threaded build only

Standard library only. On Windows the DLL is 32-bit and stdcall: use a 32-bit
Python. Without a path, the library is looked for through TAVRIX_LIBRARY (the
file), TAVRIX_LIBRARY_DIR (a folder of both builds), the install tree and the
system's places (see tavrix.loading).
"""
import os

from . import calls, loading
from .client import (DIRECT_MAX_DATA, MAX_BLOCK, THREADED_MAX_DATA, Direct, PushedMessage,
                     Threaded)
from .errors import ConnectFailed, NoAnswer, Refused, SendFailed, TavrixError

__all__ = [
    "load", "Threaded", "Direct", "PushedMessage", "TavrixError", "NoAnswer", "Refused",
    "ConnectFailed", "SendFailed", "MAX_BLOCK", "THREADED_MAX_DATA", "DIRECT_MAX_DATA",
]

# One client object per library file: the library's state is process-wide.
_clients = {}


def load(build="threaded", path=None):
    """Loads a build ("threaded" or "direct") from `path` (the library file, or
    a folder holding it) or, without one, from the usual places (see
    tavrix.loading). Returns a Threaded or Direct client. Raises OSError when
    the build cannot be found or the file is the other build."""
    library, found = loading.open_library(build, path)
    key = (build, os.path.realpath(found) if os.path.exists(found) else found)
    if key not in _clients:
        calls.declare(library, calls.THREADED if build == "threaded" else calls.DIRECT)
        _clients[key] = (Threaded if build == "threaded" else Direct)(library, found)
    return _clients[key]
