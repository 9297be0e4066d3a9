"""The package's type hints: mypy --strict over the package for its oldest
Python, where Debian's python3-mypy is installed (in this interpreter or the
system's), and the hints of the asyncio session's calls as they resolve at
run time, each future naming the value it gives."""
import asyncio
import os
import subprocess
import sys
import tempfile
import typing
import unittest
from typing import Any, AsyncIterator, Generator, List, Optional, Union

import support  # noqa: F401 (the source tree on the path unless testing the installed one)

import tavrix
import tavrix.aio
from tavrix.aio_session import AsyncSession, AsyncSessionLibrary, _Opening

OLDEST_PYTHON = "3.8"  # requires-python of pyproject.toml


def interpreter_with_mypy():
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run(
                [python, "-c", "import mypy"], capture_output=True).returncode == 0:
            return python
    return None


class Mypy(unittest.TestCase):
    def test_the_package_checks_strictly(self):
        python = interpreter_with_mypy()
        if python is None:
            self.skipTest("mypy not installed: apt-get install python3-mypy")
        package = os.path.dirname(os.path.abspath(tavrix.__file__))
        with tempfile.TemporaryDirectory() as cache:
            checked = subprocess.run(
                [python, "-m", "mypy", "--strict", "--python-version", OLDEST_PYTHON,
                 "--cache-dir", cache, package], capture_output=True, text=True, timeout=240)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


class AsyncHints(unittest.TestCase):
    def test_each_call_names_what_it_gives(self):
        message = Optional[tavrix.SessionMessage]
        cases = [
            (AsyncSession.register, asyncio.Future[int]),
            (AsyncSession.read, asyncio.Future[bytes]),
            (AsyncSession.write, asyncio.Future[int]),
            (AsyncSession.send, asyncio.Future[None]),
            (AsyncSession.receive, asyncio.Future[message]),
            (AsyncSession.read_batch, asyncio.Future[List[Union[bytes, tavrix.TavrixError]]]),
            (AsyncSession.write_batch, asyncio.Future[List[Union[int, tavrix.TavrixError]]]),
            (AsyncSession.messages, AsyncIterator[tavrix.SessionMessage]),
            (AsyncSession.link, tavrix.Link),
            (AsyncSession.close, type(None)),
            (tavrix.aio.open_session, _Opening),
            (AsyncSessionLibrary.open, _Opening),
            (_Opening.__await__, Generator[Any, None, AsyncSession]),
            (_Opening.__aenter__, AsyncSession),
        ]
        for call, expected in cases:
            with self.subTest(call.__qualname__):
                self.assertEqual(typing.get_type_hints(call)["return"], expected)


if __name__ == "__main__":
    unittest.main()
