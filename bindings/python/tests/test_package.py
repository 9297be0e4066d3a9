"""The package as pip installed it (its metadata, its type hints), and where
it finds the libraries without a path given.

Environment: TAVRIX_VERSION (the project's version), TAVRIX_BUILD_DIR (a
build tree: threaded/ and direct/), TAVRIX_LIB_DIR (an installed lib/:
libtavrix.so.1 and tavrix-direct/), TAVRIX_INSTALL_PREFIX (its prefix),
TAVRIX_THREADED_LIBRARY, TAVRIX_DIRECT_LIBRARY, TAVRIX_SESSION_LIBRARY.
"""
import inspect
import os
import shutil
import subprocess
import sys
import tempfile
import typing
import unittest

import support  # noqa: F401 (the source tree on the path unless testing the installed one)

import tavrix
import tavrix.aio
from tavrix import loading

VARIABLES = ("TAVRIX_LIBRARY", "TAVRIX_LIBRARY_DIR", "TAVRIX_PREFIX")


def required(variable):
    value = os.environ.get(variable)
    if not value:
        raise unittest.SkipTest("%s not set" % variable)
    return value


class Installed(unittest.TestCase):
    def test_package_metadata_and_its_type_hints_marker(self):
        if not os.environ.get("TAVRIX_TEST_INSTALLED"):
            self.skipTest("TAVRIX_TEST_INSTALLED not set")
        from importlib import metadata
        self.assertTrue(os.path.realpath(tavrix.__file__).startswith(os.path.realpath(sys.prefix)),
                        tavrix.__file__)
        self.assertEqual(metadata.version("tavrix"), required("TAVRIX_VERSION"))
        fields = metadata.metadata("tavrix")
        self.assertTrue(fields["License"])
        self.assertTrue(fields["Author"])
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(tavrix.__file__), "py.typed")))


class TypeHints(unittest.TestCase):
    def test_every_public_call_has_hints_that_resolve(self):
        for module in (tavrix, tavrix.aio):
            for name in module.__all__:
                value = getattr(module, name)
                if inspect.isfunction(value):
                    members = [value]
                elif inspect.isclass(value):
                    members = [member for key, member in inspect.getmembers(value, inspect.isfunction)
                               if not key.startswith("_")]
                else:
                    continue
                for member in members:
                    with self.subTest("%s.%s %s" % (module.__name__, name, member.__name__)):
                        hints = typing.get_type_hints(member)
                        self.assertIn("return", hints)


class LibraryFromTheEnvironment(unittest.TestCase):
    """The variables are process-wide: each test sets its own and the fixture
    puts back what was there."""

    def setUp(self):
        saved = {name: os.environ.pop(name, None) for name in VARIABLES}
        self.addCleanup(self._restore, saved)

    @staticmethod
    def _restore(saved):
        for name, value in saved.items():
            os.environ.pop(name, None)
            if value is not None:
                os.environ[name] = value

    def found(self, build, path=None):
        return os.path.realpath(loading.open_library(build, path)[1])

    def test_a_folder_or_a_prefix(self):
        threaded = os.path.realpath(required("TAVRIX_THREADED_LIBRARY"))
        direct = os.path.realpath(required("TAVRIX_DIRECT_LIBRARY"))
        session = os.path.realpath(required("TAVRIX_SESSION_LIBRARY"))
        lib = required("TAVRIX_LIB_DIR")
        prefix = required("TAVRIX_INSTALL_PREFIX")
        installed = {"threaded": os.path.join(lib, "libtavrix.so.1"),
                     "direct": os.path.join(lib, "tavrix-direct", "libtavrix.so"),
                     "session": os.path.join(lib, "libtavrix-session.so.1")}
        cases = [
            ("build tree", "TAVRIX_LIBRARY_DIR", required("TAVRIX_BUILD_DIR"),
             {"threaded": threaded, "direct": direct, "session": session}),
            ("installed lib/", "TAVRIX_LIBRARY_DIR", lib, installed),
            ("install prefix", "TAVRIX_PREFIX", prefix, installed),
        ]
        for name, variable, value, files in cases:
            for build in loading.BUILDS:
                with self.subTest(name=name, build=build):
                    os.environ[variable] = value
                    self.assertEqual(self.found(build), os.path.realpath(files[build]))
                    del os.environ[variable]

    def test_the_places_in_order(self):
        build_dir = required("TAVRIX_BUILD_DIR")
        direct = required("TAVRIX_DIRECT_LIBRARY")
        os.environ["TAVRIX_PREFIX"] = required("TAVRIX_INSTALL_PREFIX")
        os.environ["TAVRIX_LIBRARY_DIR"] = build_dir
        self.assertEqual(self.found("threaded"),
                         os.path.realpath(required("TAVRIX_THREADED_LIBRARY")))  # before the prefix
        # The deprecated TAVRIX_LIBRARY comes first; a file of the other build
        # is passed over.
        os.environ["TAVRIX_LIBRARY"] = direct
        self.assertEqual(self.found("direct"), os.path.realpath(direct))
        self.assertEqual(self.found("threaded"),
                         os.path.realpath(required("TAVRIX_THREADED_LIBRARY")))
        # A folder without the build passes to the next place.
        with tempfile.TemporaryDirectory() as empty:
            os.environ["TAVRIX_LIBRARY"] = empty
            os.environ["TAVRIX_LIBRARY_DIR"] = empty
            self.assertTrue(self.found("direct").startswith(os.path.realpath(os.environ["TAVRIX_PREFIX"])))

    def test_the_candidates_in_order(self):
        os.environ.update(TAVRIX_LIBRARY="/given/libtavrix.so", TAVRIX_LIBRARY_DIR="/folder",
                          TAVRIX_PREFIX="/prefix")
        tried = loading.candidates("threaded")
        places = [tried.index(p) for p in ("/given/libtavrix.so", "/folder/threaded/libtavrix.so.1",
                                           "/folder/libtavrix.so.1", "/prefix/lib/libtavrix.so.1",
                                           "libtavrix.so.1")]
        self.assertEqual(places, sorted(places))
        self.assertEqual(tried[-1], "libtavrix.so.1")  # the loader's own search, last
        self.assertIn("/folder/tavrix-direct/libtavrix.so", loading.candidates("direct"))

    def test_a_path_given_is_the_only_place(self):
        os.environ["TAVRIX_LIBRARY_DIR"] = required("TAVRIX_BUILD_DIR")
        with tempfile.TemporaryDirectory() as empty:
            with self.assertRaises(OSError) as raised:
                loading.open_library("threaded", empty)
        self.assertIn(empty, str(raised.exception))
        with self.assertRaisesRegex(OSError, "is the direct build"):
            loading.open_library("threaded", required("TAVRIX_DIRECT_LIBRARY"))

    def test_not_found_lists_the_places_and_says_how_to_name_one(self):
        # In a process of its own, with none of the variables set: the
        # package as pip installed it from the source tree knows no
        # libraries of its own.
        environment = {k: v for k, v in os.environ.items() if k not in VARIABLES + ("LD_LIBRARY_PATH",)}
        environment["PYTHONPATH"] = os.path.dirname(os.path.dirname(os.path.abspath(tavrix.__file__)))
        with tempfile.TemporaryDirectory() as empty:
            environment["TAVRIX_LIBRARY_DIR"] = empty
            probe = ("import tavrix, sys\n"
                     "try:\n    tavrix.load(sys.argv[1])\n"
                     "except OSError as error:\n    print(error)\nelse:\n    print('found')\n")
            for build in loading.BUILDS:
                with self.subTest(build):
                    done = subprocess.run([sys.executable, "-c", probe, build], env=environment,
                                          capture_output=True, text=True, cwd=empty)
                    message = done.stdout.strip()
                    if message == "found":
                        self.skipTest("the system has a tavrix library of its own")
                    for needed in ("tried: " + os.path.join(empty, build), "TAVRIX_LIBRARY_DIR",
                                   "TAVRIX_PREFIX", "path="):
                        self.assertIn(needed, message)


class BuildTree(unittest.TestCase):
    """The package lying in a source tree's bindings/python finds the tree's
    build/linux with nothing set: a copy of the package in a tree of its own,
    whose build/linux/<build> folders link to the build under test."""

    PROBE = ("import sys, tavrix.loading\n"
             "try:\n    print(tavrix.loading.open_library(sys.argv[1])[1])\n"
             "except OSError as error:\n    print(error)\n")

    def setUp(self):
        build_dir = required("TAVRIX_BUILD_DIR")
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.tree = os.path.join(work.name, "tree")
        package = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tavrix")
        shutil.copytree(package, os.path.join(self.tree, "bindings", "python", "tavrix"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        os.makedirs(os.path.join(self.tree, "build", "linux"))
        for build in loading.BUILDS:
            os.symlink(os.path.join(build_dir, build), os.path.join(self.tree, "build", "linux", build))
        self.kit_link = os.path.join(work.name, "kit")
        os.symlink(os.path.join(self.tree, "bindings", "python"), self.kit_link)

    def probe(self, kit, build, **variables):
        environment = {k: v for k, v in os.environ.items()
                       if k not in VARIABLES + ("LD_LIBRARY_PATH", "TAVRIX_TEST_INSTALLED")}
        environment.update(variables, PYTHONPATH=kit)
        done = subprocess.run([sys.executable, "-c", self.PROBE, build], env=environment,
                              capture_output=True, text=True, cwd=self.tree, check=True)
        return done.stdout.strip()

    def test_the_trees_build_after_the_variables_and_before_the_system(self):
        kit = os.path.join(self.tree, "bindings", "python")
        with open(os.path.join(self.tree, "CMakePresets.json"), "w") as presets:
            presets.write("{}\n")
        first = {"threaded": "libtavrix.so.1", "direct": "libtavrix.so", "session": "libtavrix-session.so.1"}
        prefix = required("TAVRIX_INSTALL_PREFIX")
        for build in loading.BUILDS:
            in_tree = os.path.join(self.tree, "build", "linux", build, first[build])
            with self.subTest(build=build):
                self.assertEqual(self.probe(kit, build), in_tree)
                self.assertEqual(self.probe(self.kit_link, build), in_tree)  # the kit through a link
                self.assertTrue(self.probe(kit, build, TAVRIX_PREFIX=prefix).startswith(prefix))

    def test_no_tree_without_its_presets(self):
        # The same layout without CMakePresets.json is no source tree: the
        # error names no folder of it and still says how to name one.
        for build in loading.BUILDS:
            with self.subTest(build=build):
                message = self.probe(os.path.join(self.tree, "bindings", "python"), build)
                if os.path.isabs(message):
                    self.skipTest("the system has a tavrix library of its own: " + message)
                self.assertNotIn(os.path.join(self.tree, "build"), message)
                for needed in ("TAVRIX_LIBRARY_DIR", "TAVRIX_PREFIX", "path="):
                    self.assertIn(needed, message)


if __name__ == "__main__":
    unittest.main()
