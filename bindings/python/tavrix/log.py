"""The session library's log as Python logging records.

The library hands its lines to the process's log (Tavrix_SetLog with
session 0) on its callback thread. Here each line becomes a record of a
logger under "tavrix.session", one per kind of line:

    tavrix.session.opened    INFO     a session opened: its server and local port
    tavrix.session.closed    INFO     a session closed
    tavrix.session.link      WARNING  the server stopped answering
                             INFO     it answers (again)
    tavrix.session.resent    DEBUG    a request sent again
    tavrix.session.refused   DEBUG    a datagram refused: its source and why
    tavrix.session.dropped   INFO     pushed messages a full queue dropped

with the fields `session` (the session's handle) and `event` (the name
above: "opened", ...) on the record. They propagate to the "tavrix" logger,
which has a NullHandler: configure logging (logging.basicConfig(), a
handler of your own) to see them.

The library formats only the lines some logger wants: its level follows the
loggers' (DEBUG and below: everything; INFO: all but resends and refused
datagrams; WARNING: the link stopping; above: nothing). It is set when the
package loads the library and looked at again as each session opens; Python
tells no one when a logger's level changes, so after changing one call
route_log() (or pass it the level: route_log(logging.DEBUG) sets the
"tavrix" logger's level and the library's at once).
"""
import atexit
import contextlib
import logging
import threading
from typing import Any, Dict, Iterator, List, Optional, Union

from . import calls

# The library's levels and kinds of line (TAVRIX_LOG_).
LOG_OFF, LOG_WARNING, LOG_INFO, LOG_DEBUG = 0, 1, 2, 3
EVENTS = {1: "opened", 2: "closed", 3: "link", 4: "resent", 5: "refused", 6: "dropped"}

logger = logging.getLogger("tavrix")
logger.addHandler(logging.NullHandler())
session_logger = logging.getLogger("tavrix.session")
_EVENT_LOGGERS = {event: session_logger.getChild(name) for event, name in EVENTS.items()}

# Each library level by the Python level its lines come as, most detailed first.
_LEVELS = [(LOG_DEBUG, logging.DEBUG), (LOG_INFO, logging.INFO), (LOG_WARNING, logging.WARNING)]
_TO_PYTHON = dict(_LEVELS)


def library_level(python_level: int) -> int:
    """The library's level for a logger of `python_level`: the most detailed
    whose lines such a logger passes on (LOG_OFF for none)."""
    for level, as_python in _LEVELS:
        if python_level <= as_python:
            return level
    return LOG_OFF


def record_level(level: int) -> int:
    """The Python level of a line of the library's `level` (a level this
    package does not know comes as DEBUG)."""
    return _TO_PYTHON.get(level, logging.DEBUG)


def wanted_level() -> int:
    """The library's level the loggers want now: the most detailed that any
    line's logger is enabled for (logging.disable() and disabled loggers
    counted)."""
    loggers = [each for each in _EVENT_LOGGERS.values() if not each.disabled]
    for level, as_python in _LEVELS:
        if any(each.isEnabledFor(as_python) for each in loggers):
            return level
    return LOG_OFF


def _hand_over(session: int, level: int, event: int, text: Optional[bytes], context: Any) -> None:
    """A line of the library, on its callback thread. Nothing may leave it
    for the library: whatever goes wrong stays here (a handler's own errors
    go to its handleError first)."""
    _inside.handing_over = True
    try:
        target = _EVENT_LOGGERS.get(event, session_logger)
        as_python = record_level(level)
        if target.isEnabledFor(as_python):
            target.log(as_python, (text or b"").decode("utf-8", "replace"),
                       extra={"session": session, "event": EVENTS.get(event, str(event))})
    except BaseException:  # noqa: B036 (nothing may reach the library's thread)
        pass
    finally:
        _inside.handing_over = False


# Made once and kept for the process: the library holds its address.
_CALLBACK = calls.LOG_CALLBACK(_hand_over)
_NO_CALLBACK = calls.LOG_CALLBACK()  # null: the log off

# Held while the library is given a level. A handler that calls route_log()
# runs on the library's callback thread, where Tavrix_SetLog waits for no
# line, while another thread may hold the lock waiting for that very line:
# there the lock is not taken.
_lock = threading.Lock()
_inside = threading.local()
_routed: List[Any] = []     # the ctypes libraries whose process log this package sets
_levels: Dict[int, int] = {}  # id of each of them -> the level it was given
_exit_registered = False


@contextlib.contextmanager
def _held() -> Iterator[None]:
    """_lock, but on the library's callback thread."""
    if getattr(_inside, "handing_over", False):
        yield
        return
    with _lock:
        yield


def _set(library: Any, level: int) -> None:
    """Gives `library` the level (under _lock). The call waits for a line
    being handed over; ctypes lets go of the GIL meanwhile, so that line's
    record is made."""
    if _levels.get(id(library)) == level:
        return
    library.Tavrix_SetLog(0, level, _CALLBACK if level != LOG_OFF else _NO_CALLBACK, None)
    _levels[id(library)] = level


def follow(library: Any) -> None:
    """Routes `library`'s process log here (once per library) at the level
    the loggers want now; called as the library loads and as each session
    opens. A library without Tavrix_SetLog is left as it is."""
    global _exit_registered
    if not hasattr(library, "Tavrix_SetLog"):
        return
    level = wanted_level()
    with _held():
        if all(each is not library for each in _routed):
            _routed.append(library)
        if not _exit_registered:
            atexit.register(_stop)
            _exit_registered = True
        _set(library, level)


def opened(library: Any) -> None:
    """After a session of `library` opened. Opening starts the library's
    callback thread, which hands the lines over, only where a log wants its
    info lines; and the thread ends with the last session. With the log at
    WARNING the level is given again once a session is open, which starts
    the thread, lest the warnings wait for it."""
    with _held():
        if _levels.get(id(library)) == LOG_WARNING:
            library.Tavrix_SetLog(0, LOG_WARNING, _CALLBACK, None)


def route_log(level: Union[int, str, None] = None) -> int:
    """Looks at the loggers' levels again and gives the library the level
    they want; with `level` (a logging level, such as logging.DEBUG or
    "INFO"), sets the "tavrix" logger's level to it first. Returns the
    library's level: 0 off, 1 warning, 2 info, 3 debug. Applies to every
    session library the package has loaded, and to those it loads later."""
    if level is not None:
        logger.setLevel(level)
    wanted = wanted_level()
    with _held():
        for library in list(_routed):
            _set(library, wanted)
    return wanted


def _stop() -> None:
    """At the end of the interpreter: the library calls no more into it."""
    with _held():
        for library in list(_routed):
            _set(library, LOG_OFF)
