"""The build backend (bindings/python/build_backend): the wheels it makes from
a native folder and from the source tree, the sdist, the same bytes from the
same files, and the Linux wheel's tag against what its libraries need.

Environment: TAVRIX_THREADED_LIBRARY, TAVRIX_DIRECT_LIBRARY,
TAVRIX_SESSION_LIBRARY (the libraries the native folder is made of).
"""
import calendar
import os
import shutil
import struct
import sys
import tarfile
import tempfile
import unittest
import zipfile
from unittest import mock

import support

BACKEND = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "build_backend")
sys.path.insert(0, BACKEND)

import tavrix_build  # noqa: E402
import tavrix_manylinux  # noqa: E402
import tavrix_native  # noqa: E402
import tavrix_project  # noqa: E402

PE32_I386 = bytearray(512)
PE32_I386[:2] = b"MZ"
struct.pack_into("<I", PE32_I386, 0x3C, 0x80)
PE32_I386[0x80:0x84] = b"PE\0\0"
struct.pack_into("<HH", PE32_I386, 0x84, 0x14C, 0)
struct.pack_into("<H", PE32_I386, 0x80 + 24, 0x10B)

READELF = """
Version definition section '.gnu.version_d' contains 1 entry:
  000000: Rev: 1  Flags: BASE  Index: 1  Cnt: 1  Name: libtavrix-session.so.1

Version needs section '.gnu.version_r' contains 2 entries:
 Addr: 0x0000000000000f58  Offset: 0x00000f58  Link: 4 (.dynstr)
  000000: Version: 1  File: libstdc++.so.6  Cnt: 2
  0x0010:   Name: CXXABI_1.3.9  Flags: none  Version: 9
  0x0020:   Name: GLIBCXX_3.4  Flags: none  Version: 3
  0x0030: Version: 1  File: libc.so.6  Cnt: 2
  0x0040:   Name: GLIBC_2.34  Flags: none  Version: 6
  0x0050:   Name: GLIBC_2.2.5  Flags: none  Version: 2
"""


class Project(unittest.TestCase):
    def test_pyproject_reads_the_same_without_tomllib(self):
        # Pythons before 3.11 build the package with the backend's own reader.
        try:
            import tomllib
        except ImportError:
            self.skipTest("no tomllib to compare with")
        with open(os.path.join(tavrix_project.ROOT, "pyproject.toml"), encoding="utf-8") as file:
            text = file.read()
        self.assertEqual(tavrix_project.read_project(text), tomllib.loads(text)["project"])


class ManylinuxTag(unittest.TestCase):
    def test_the_version_needs_of_readelf_output(self):
        self.assertEqual(tavrix_manylinux.version_needs(READELF),
                         {"libstdc++.so.6": ["CXXABI_1.3.9", "GLIBCXX_3.4"],
                          "libc.so.6": ["GLIBC_2.34", "GLIBC_2.2.5"]})
        self.assertEqual(tavrix_manylinux.glibc_floor(tavrix_manylinux.version_needs(READELF)), (2, 34))

    def test_what_keeps_a_library_from_the_tag(self):
        fits = {"libc.so.6": ["GLIBC_2.34", "GLIBC_2.2.5"],
                "libstdc++.so.6": ["GLIBCXX_3.4.29", "CXXABI_TM_1"]}
        cases = [
            ("within", fits, ["libc.so.6", "libstdc++.so.6"], []),
            ("a newer glibc", {"libc.so.6": ["GLIBC_2.35"]}, ["libc.so.6"], ["GLIBC_2.35"]),
            ("a newer libstdc++", {"libstdc++.so.6": ["GLIBCXX_3.4.30"]}, ["libstdc++.so.6"],
             ["GLIBCXX_3.4.30"]),
            ("a newer C++ ABI", {"libstdc++.so.6": ["CXXABI_1.3.14"]}, ["libstdc++.so.6"], ["CXXABI_1.3.14"]),
            ("a library beyond the system's", fits, ["libc.so.6", "libssl.so.3"], ["libssl.so.3"]),
        ]
        for case, needs, needed, named in cases:
            with self.subTest(case):
                found = tavrix_manylinux.faults("lib.so", needs, needed, glibc=(2, 34))
                self.assertEqual(len(found), len(named), found)
                for name, fault in zip(named, found):
                    self.assertIn(name, fault)

    def test_the_tag_and_its_legacy_alias(self):
        for glibc, tag in [((2, 34), "manylinux_2_34_x86_64"),
                           ((2, 17), "manylinux_2_17_x86_64.manylinux2014_x86_64"),
                           ((2, 12), "manylinux_2_12_x86_64.manylinux2010_x86_64"),
                           ((2, 5), "manylinux_2_5_x86_64.manylinux1_x86_64")]:
            with self.subTest(glibc=glibc):
                self.assertEqual(tavrix_manylinux.tag(glibc), tag)

    def test_the_kits_page_names_the_tag(self):
        page = os.path.join(tavrix_project.ROOT, os.pardir, os.pardir, "docs", "python.md")
        if not os.path.isfile(page):
            self.skipTest("no source tree")
        with open(page, encoding="utf-8") as file:
            self.assertIn("tavrix-<version>-py3-none-%s.whl" % tavrix_manylinux.tag(), file.read())

    def test_the_built_libraries_fit_the_tag(self):
        # Here, and not only in the release: a change that needs a newer
        # glibc fails the kit's tests until the tag follows.
        if not shutil.which("readelf"):
            self.skipTest("readelf not found: apt-get install binutils")
        paths = {build: support.library_path(build) for build in ("threaded", "direct", "session")}
        self.assertEqual(tavrix_manylinux.check(paths), tavrix_manylinux.tag())


class Archives(unittest.TestCase):
    """Wheels and the sdist made into a folder of the test's own, from a
    native folder of the built Linux libraries and crafted Windows DLLs."""

    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.work = work.name
        self.native = os.path.join(self.work, "native")
        self.libraries = {}
        for build, name in tavrix_native.FILE_NAMES["linux-x64"].items():
            self.libraries[build] = support.library_path(build)
            self.place("linux-x64", build, name, source=self.libraries[build])
        for build, name in tavrix_native.FILE_NAMES["win32-ia32"].items():
            self.place("win32-ia32", build, name, data=bytes(PE32_I386) + build.encode())

    def place(self, platform, build, name, source=None, data=None):
        folder = os.path.join(self.native, platform, build)
        os.makedirs(folder, exist_ok=True)
        if source:
            os.symlink(os.path.realpath(source), os.path.join(folder, name))
        else:
            with open(os.path.join(folder, name), "wb") as file:
                file.write(data)

    def built(self, hook, *arguments, epoch="1767225600"):
        out = tempfile.mkdtemp(dir=self.work)
        with mock.patch.dict(os.environ, SOURCE_DATE_EPOCH=epoch):
            return os.path.join(out, hook(out, *arguments))

    def wheel(self, platform, **options):
        return self.built(tavrix_build.build_wheel, {"native": self.native, "platform": platform}, **options)

    def test_each_platform_wheel_carries_its_libraries(self):
        if not shutil.which("readelf"):
            self.skipTest("readelf not found: apt-get install binutils")
        version = tavrix_project.project()["version"]
        for platform, tag in [("linux-x64", tavrix_manylinux.tag()), ("win32-ia32", "win32")]:
            with self.subTest(platform):
                path = self.wheel(platform)
                self.assertEqual(os.path.basename(path), "tavrix-%s-py3-none-%s.whl" % (version, tag))
                with zipfile.ZipFile(path) as wheel:
                    for build, name in tavrix_native.FILE_NAMES[platform].items():
                        entry = wheel.getinfo("tavrix/_native/%s/%s" % (build, name))
                        self.assertEqual(entry.external_attr >> 16, 0o100755)
                        folder = os.path.join(self.native, platform, build, name)
                        with open(folder, "rb") as file:
                            self.assertEqual(wheel.read(entry), file.read())
                    wheel_file = wheel.read("tavrix-%s.dist-info/WHEEL" % version).decode()
                self.assertIn("Root-Is-Purelib: false\n", wheel_file)
                self.assertIn("Tag: py3-none-%s\n" % tag.split(".")[0], wheel_file)

    def test_a_library_missing_or_of_another_platform_is_not_packed(self):
        os.remove(os.path.join(self.native, "win32-ia32", "session", "tavrix-session.dll"))
        with self.assertRaisesRegex(RuntimeError, "no library at .*tavrix-session.dll"):
            self.wheel("win32-ia32")
        self.place("win32-ia32", "session", "tavrix-session.dll", source=self.libraries["session"])
        with self.assertRaisesRegex(RuntimeError, r"carries a 32-bit Windows DLL \(PE32, i386\) only: "
                                                  r".* is a 64-bit ELF library"):
            self.wheel("win32-ia32")
        with self.assertRaisesRegex(RuntimeError, "platform must be one of"):
            self.wheel("win64")

    def test_the_same_bytes_from_the_same_files_and_time(self):
        if not shutil.which("readelf"):
            self.skipTest("readelf not found: apt-get install binutils")
        makers = [("linux wheel", lambda **o: self.wheel("linux-x64", **o)),
                  ("win32 wheel", lambda **o: self.wheel("win32-ia32", **o)),
                  ("sdist", lambda **o: self.built(tavrix_build.build_sdist, **o))]
        for name, make in makers:
            with self.subTest(name):
                first, again, later = make(), make(), make(epoch="1798761600")
                with open(first, "rb") as a, open(again, "rb") as b, open(later, "rb") as c:
                    first_bytes, later_bytes = a.read(), c.read()
                    self.assertEqual(first_bytes, b.read())
                self.assertNotEqual(first_bytes, later_bytes)
                self.assertEqual(self.stamps(later), {1798761600})

    @staticmethod
    def stamps(path):
        if path.endswith(".whl"):
            with zipfile.ZipFile(path) as wheel:
                return {calendar.timegm(info.date_time + (0, 0, 0)) for info in wheel.infolist()}
        with tarfile.open(path) as sdist:
            return {member.mtime for member in sdist.getmembers()}

    def test_the_source_trees_wheel_is_the_package_alone(self):
        path = self.built(tavrix_build.build_wheel)
        self.assertTrue(path.endswith("-py3-none-any.whl"), path)
        with zipfile.ZipFile(path) as wheel:
            names = wheel.namelist()
            self.assertIn("Root-Is-Purelib: true", wheel.read([n for n in names if n.endswith("/WHEEL")][0])
                          .decode())
        self.assertIn("tavrix/loading.py", names)
        self.assertFalse([n for n in names if "_native" in n])

    def test_the_sdist_carries_what_the_libraries_are_built_from(self):
        path = self.built(tavrix_build.build_sdist)
        base = os.path.basename(path)[:-len(".tar.gz")] + "/"
        with tarfile.open(path) as sdist:
            names = {member.name[len(base):] for member in sdist.getmembers()}
        for needed in ("PKG-INFO", "build_backend/tavrix_sources.py", "tavrix/library_file.py",
                       "source/CMakeLists.txt", "source/cmake/TavrixLibrary.cmake", "source/include/tavrix.h",
                       "source/platform/posix/sockets.cpp", "source/session/exports.map",
                       "source/bindings/node/package.json"):
            self.assertIn(needed, names)
        for left_out in ("source/tests/", "source/tools/", "source/build/", "source/bindings/python/",
                         "source/docs/"):
            self.assertFalse([n for n in names if n.startswith(left_out)], left_out)


if __name__ == "__main__":
    unittest.main()
