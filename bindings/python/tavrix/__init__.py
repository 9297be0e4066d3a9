"""tavrix for Python: the client library's calls through ctypes.

    import tavrix
    with tavrix.load("threaded") as client:     # or load("direct", path=...)
        client.connect("127.0.0.1", 9100)
        client.register(1)                      # 1 new, 2 known
        client.write(0, 0x100, b"hello")        # the server's status byte
        client.read(0, 0x100, 5)                # b"hello"
        client.receive()                        # a PushedMessage or None

Sessions (the session build: several servers per process, a time limit per
call, pushed messages with their kind, a link state):

    with tavrix.open_session("127.0.0.1", 9100) as session:
        session.register(1)
        session.read(0, 0x100, 5, timeout_ms=100)

The session library's log comes as records of the "tavrix" loggers
(tavrix.log; tavrix.route_log() after changing their levels).

tavrix.aio has the same calls for asyncio. Standard library only. On Windows
the DLL is 32-bit and stdcall: use a 32-bit Python. Without a path, the
library is looked for in TAVRIX_LIBRARY_DIR (a folder), TAVRIX_PREFIX (an
install prefix), the libraries a wheel carries in the package's folder, where
the package was installed from and the system's places (see tavrix.loading).
"""
import os
import threading
from typing import Dict, Literal, Optional, Tuple, Union, overload

from . import calls, loading
from .log import route_log
from .client import (DIRECT_MAX_DATA, MAX_BLOCK, THREADED_MAX_DATA, Direct, PushedMessage,
                     Threaded)
from .errors import (BadArgument, Busy, Cancelled, Closed, ConnectFailed, NoAnswer, NotConnected,
                     Refused, SendFailed, TavrixError)
from .session import (RESULTS, SESSION_MAX_DATA, Link, LinkState, Session, SessionLibrary,
                      SessionMessage, load_session_library, open_session)

__all__ = [
    "load", "Threaded", "Direct", "PushedMessage", "TavrixError", "NoAnswer", "Refused",
    "NotConnected", "ConnectFailed", "SendFailed", "BadArgument", "MAX_BLOCK",
    "THREADED_MAX_DATA", "DIRECT_MAX_DATA", "open_session", "Session", "SessionMessage", "Link",
    "Busy", "Closed", "SESSION_MAX_DATA", "RESULTS", "LinkState", "SessionLibrary", "Cancelled",
    "route_log",
]

# One client object per library file: the library's state is process-wide.
_clients: Dict[Tuple[str, str], Union[Threaded, Direct]] = {}
_loading = threading.Lock()


@overload
def load(build: Literal["threaded"] = ..., path: Optional[loading.PathLike] = ...) -> Threaded:
    ...


@overload
def load(build: Literal["direct"], path: Optional[loading.PathLike] = ...) -> Direct:
    ...


@overload
def load(build: Literal["session"], path: Optional[loading.PathLike] = ...) -> SessionLibrary:
    ...


def load(build: str = "threaded",
         path: Optional[loading.PathLike] = None) -> Union[Threaded, Direct, SessionLibrary]:
    """Loads a build ("threaded", "direct" or "session") from `path` (the
    library file, or a folder holding it) or, without one, from the places of
    tavrix.loading. Returns the build's client, or for the session build a
    SessionLibrary whose open() makes sessions; the same object for the same
    file. Raises OSError when the build cannot be found (naming the places
    tried and how to name one) or the file given is another build."""
    if build == "session":
        return load_session_library(path)
    library, found = loading.open_library(build, path)
    key = (build, os.path.realpath(found) if os.path.exists(found) else found)
    with _loading:
        if key not in _clients:
            calls.declare(library, calls.THREADED if build == "threaded" else calls.DIRECT)
            _clients[key] = (Threaded(library, found) if build == "threaded"
                             else Direct(library, found))
        return _clients[key]
