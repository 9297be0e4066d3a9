"""Watching a session's wait handle for an event loop: `ready` runs on the
loop each time the handle is signalled, and must take away whatever keeps
it signalled (completions, pushed messages, an unseen link change), since
the handle stays signalled while any of them waits.

ReaderWatch: the loop watches the descriptor itself (loop.add_reader), with
no thread; Linux, any loop but one without add_reader.
ThreadWatch: one thread for the session waits on the handle and hands each
signal to the loop, then waits until `ready` has run before it looks again;
Windows (the handle is an event, which no asyncio loop watches; the default
Proactor loop has no add_reader at all), and a loop without add_reader.

Both stop before the library closes the handle: the caller calls stop() on
any thread before Tavrix_Close."""
import asyncio
import ctypes
import os
import select
import threading
from typing import Callable, Optional, Union

_WINDOWS = os.name == "nt"
_STOP_WAIT_S = 2.0  # a stop from another thread waits this long at most


def _on_loop(loop: asyncio.AbstractEventLoop) -> bool:
    try:
        return asyncio.get_running_loop() is loop
    except RuntimeError:
        return False


class ReaderWatch:
    def __init__(self, loop: asyncio.AbstractEventLoop, handle: int,
                 ready: Callable[[], None]) -> None:
        self.loop, self._handle, self._ready = loop, handle, ready
        self._watching = False

    def start(self) -> None:
        """Watches (again). Raises NotImplementedError where the loop cannot."""
        if not self._watching:
            self.loop.add_reader(self._handle, self._ready)
            self._watching = True

    def pause(self) -> None:
        """Stops watching while nothing waits for the handle (on the loop)."""
        if self._watching:
            self._watching = False
            self.loop.remove_reader(self._handle)

    def stop(self) -> None:
        if not self._watching:
            return
        if _on_loop(self.loop) or self.loop.is_closed():
            self.pause()
            return
        paused = threading.Event()

        def pause_and_tell() -> None:
            self.pause()
            paused.set()

        try:
            self.loop.call_soon_threadsafe(pause_and_tell)
        except RuntimeError:  # the loop closed meanwhile
            return
        paused.wait(_STOP_WAIT_S)


class _PosixWaiter:
    """Waits for the descriptor, or for wake()."""

    def __init__(self, handle: int) -> None:
        self._handle = handle
        self._wake_read, self._wake_write = os.pipe()

    def wait(self) -> bool:
        """True: the handle is signalled; False: woken."""
        readable, _, _ = select.select([self._handle, self._wake_read], [], [])
        return self._wake_read not in readable

    def wake(self) -> None:
        os.write(self._wake_write, b"x")

    def close(self) -> None:
        os.close(self._wake_read)
        os.close(self._wake_write)


class _WindowsWaiter:
    """Waits for the event HANDLE, or for wake() (an event of its own)."""

    _INFINITE = 0xFFFFFFFF

    def __init__(self, handle: int) -> None:
        self._kernel = ctypes.WinDLL("kernel32", use_last_error=True)  # type: ignore[attr-defined]
        self._kernel.CreateEventW.restype = ctypes.c_void_p
        self._kernel.CreateEventW.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_void_p]
        self._kernel.WaitForMultipleObjects.restype = ctypes.c_uint32
        self._kernel.WaitForMultipleObjects.argtypes = [ctypes.c_uint32, ctypes.c_void_p,
                                                        ctypes.c_int, ctypes.c_uint32]
        self._kernel.SetEvent.argtypes = [ctypes.c_void_p]
        self._kernel.CloseHandle.argtypes = [ctypes.c_void_p]
        self._woken = self._kernel.CreateEventW(None, True, False, None)
        if not self._woken:
            raise ctypes.WinError(ctypes.get_last_error())  # type: ignore[attr-defined]
        self._handles = (ctypes.c_void_p * 2)(handle, self._woken)

    def wait(self) -> bool:
        return int(self._kernel.WaitForMultipleObjects(2, self._handles, False,
                                                       self._INFINITE)) == 0

    def wake(self) -> None:
        self._kernel.SetEvent(self._woken)

    def close(self) -> None:
        self._kernel.CloseHandle(self._woken)


class ThreadWatch:
    def __init__(self, loop: asyncio.AbstractEventLoop, handle: int,
                 ready: Callable[[], None]) -> None:
        self.loop, self._handle, self._ready = loop, handle, ready
        self._thread: Optional[threading.Thread] = None
        self._waiter: Optional[Union[_PosixWaiter, _WindowsWaiter]] = None
        self._ran = threading.Event()  # `ready` has run since the last signal, or stop
        self._stopping = False

    def start(self) -> None:
        """Starts the session's thread, once; it watches until stop()."""
        if self._thread is None:
            self._stopping = False
            self._waiter = _WindowsWaiter(self._handle) if _WINDOWS else _PosixWaiter(self._handle)
            self._thread = threading.Thread(target=self._watch, name="tavrix-session-watch",
                                            daemon=True)
            self._thread.start()

    def pause(self) -> None:
        """Nothing: the thread watches on, and `ready` takes what comes."""

    def _watch(self) -> None:
        assert self._waiter is not None
        while not self._stopping and self._waiter.wait():
            self._ran.clear()
            try:
                self.loop.call_soon_threadsafe(self._run_ready)
            except RuntimeError:  # the loop is closed: nobody to hand it to
                return
            self._ran.wait()

    def _run_ready(self) -> None:
        try:
            if not self._stopping:
                self._ready()
        finally:
            self._ran.set()

    def stop(self) -> None:
        thread, waiter = self._thread, self._waiter
        if thread is None or waiter is None:
            return
        self._stopping = True
        waiter.wake()
        self._ran.set()
        thread.join(_STOP_WAIT_S)
        self._thread = self._waiter = None
        if not thread.is_alive():  # else it may still wait on the waiter's own handle
            waiter.close()


Watch = Union[ReaderWatch, ThreadWatch]


def watch_for(loop: asyncio.AbstractEventLoop, handle: int, ready: Callable[[], None],
              thread: bool = False) -> Watch:
    """The watch this loop can have: a ReaderWatch where it can watch the
    descriptor (not on Windows, not when `thread`), else a ThreadWatch."""
    if not (_WINDOWS or thread):
        reader = ReaderWatch(loop, handle, ready)
        try:
            reader.start()
        except NotImplementedError:
            pass
        else:
            reader.pause()
            return reader
    return ThreadWatch(loop, handle, ready)
