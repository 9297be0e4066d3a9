"""The package as pip installed it: its metadata, and where it finds the
libraries without a path given (TAVRIX_LIBRARY, TAVRIX_LIBRARY_DIR).

Environment: TAVRIX_VERSION (the project's version), TAVRIX_BUILD_DIR (a
build tree: threaded/ and direct/), TAVRIX_LIB_DIR (an installed lib/:
libtavrix.so and tavrix-direct/), TAVRIX_THREADED_LIBRARY,
TAVRIX_DIRECT_LIBRARY.
"""
import os
import sys
import tempfile
import unittest

import support  # noqa: F401 (the source tree on the path unless testing the installed one)

import tavrix
from tavrix import loading


def required(variable):
    value = os.environ.get(variable)
    if not value:
        raise unittest.SkipTest("%s not set" % variable)
    return value


class Installed(unittest.TestCase):
    def test_package_and_version_come_from_the_environment(self):
        if not os.environ.get("TAVRIX_TEST_INSTALLED"):
            self.skipTest("TAVRIX_TEST_INSTALLED not set")
        from importlib import metadata
        self.assertTrue(os.path.realpath(tavrix.__file__).startswith(os.path.realpath(sys.prefix)),
                        tavrix.__file__)
        self.assertEqual(metadata.version("tavrix"), required("TAVRIX_VERSION"))


class LibraryFromTheEnvironment(unittest.TestCase):
    """The variables are process-wide: each test sets its own and the fixture
    puts back what was there."""

    def setUp(self):
        saved = {name: os.environ.pop(name, None) for name in ("TAVRIX_LIBRARY", "TAVRIX_LIBRARY_DIR")}
        self.addCleanup(self._restore, saved)

    @staticmethod
    def _restore(saved):
        for name, value in saved.items():
            os.environ.pop(name, None)
            if value is not None:
                os.environ[name] = value

    def found(self, build):
        return os.path.realpath(loading.open_library(build)[1])

    def test_folder_of_both_builds(self):
        threaded = os.path.realpath(required("TAVRIX_THREADED_LIBRARY"))
        direct = os.path.realpath(required("TAVRIX_DIRECT_LIBRARY"))
        lib = required("TAVRIX_LIB_DIR")
        cases = [
            ("build tree", required("TAVRIX_BUILD_DIR"), "threaded", threaded),
            ("build tree", os.environ["TAVRIX_BUILD_DIR"], "direct", direct),
            ("installed lib/", lib, "threaded", os.path.join(lib, "libtavrix.so")),
            ("installed lib/", lib, "direct", os.path.join(lib, "tavrix-direct", "libtavrix.so")),
        ]
        for name, folder, build, expected in cases:
            with self.subTest(name=name, build=build):
                os.environ["TAVRIX_LIBRARY_DIR"] = folder
                self.assertEqual(self.found(build), os.path.realpath(expected))

    def test_library_file(self):
        direct = required("TAVRIX_DIRECT_LIBRARY")
        os.environ["TAVRIX_LIBRARY"] = direct
        os.environ["TAVRIX_LIBRARY_DIR"] = os.path.dirname(required("TAVRIX_THREADED_LIBRARY"))
        self.assertEqual(self.found("direct"), os.path.realpath(direct))  # the file comes first
        with self.assertRaises(OSError):
            loading.open_library("threaded")  # the file is the other build

    def test_a_named_folder_without_the_build_is_not_passed_over(self):
        with tempfile.TemporaryDirectory() as empty:
            os.environ["TAVRIX_LIBRARY_DIR"] = empty
            for build in tavrix.loading.BUILDS:
                with self.subTest(build):
                    with self.assertRaises(OSError):
                        loading.open_library(build)


if __name__ == "__main__":
    unittest.main()
