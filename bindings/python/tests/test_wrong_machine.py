"""A library file built for another bitness or machine than this process: the
error names the file, what it is, what this process is and what to install,
never the loader's bare "wrong ELF class" or "invalid ELF header". Small
crafted headers stand for the files."""
import os
import struct
import tempfile
import unittest
from unittest import mock

import support  # noqa: F401 (the source tree on the path unless testing the installed one)

from tavrix import library_file, loading


def elf(bits, machine, order="<"):
    header = bytearray(64)
    header[:4] = b"\x7fELF"
    header[4] = 1 if bits == 32 else 2
    header[5] = 1 if order == "<" else 2
    struct.pack_into(order + "H", header, 18, machine)
    return bytes(header)


def pe(magic, machine):
    header = bytearray(512)
    header[:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x80)
    header[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", header, 0x84, machine)
    struct.pack_into("<H", header, 0x80 + 24, magic)
    return bytes(header)


# (name, header, what the file is said to be)
OTHER_MACHINES = [
    ("32-bit Windows DLL", pe(0x10B, 0x14C), "a 32-bit Windows DLL (PE32, i386)"),
    ("64-bit Windows DLL", pe(0x20B, 0x8664), "a 64-bit Windows DLL (PE32+, x86-64)"),
    ("32-bit ELF", elf(32, 3), "a 32-bit ELF library (ELFCLASS32, i386)"),
    ("64-bit ELF for aarch64", elf(64, 183), "a 64-bit ELF library (ELFCLASS64, aarch64)"),
    ("big-endian 64-bit ELF", elf(64, 21, ">"), "a 64-bit ELF library (ELFCLASS64, ppc64)"),
]
THIS_PROCESS = library_file.Target("ELF", 64, "x86-64")


@unittest.skipUnless(library_file.this_process() == THIS_PROCESS, "a 64-bit Linux x86-64 Python")
class WrongMachine(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.folder = work.name

    def crafted(self, header, name="libtavrix.so.1"):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as file:
            file.write(header)
        return path

    def test_a_path_given_raises_what_the_file_is_and_what_to_install(self):
        for case, header, said in OTHER_MACHINES:
            with self.subTest(case):
                path = self.crafted(header)
                with self.assertRaises(OSError) as raised:
                    loading.open_library("threaded", path)
                message = str(raised.exception)
                self.assertIn("%s is %s" % (path, said), message)
                self.assertIn("this is a 64-bit Python on Linux (x86-64)", message)
                self.assertIn("Linux x86-64 wheel", message)
                self.assertNotIn("ELF class", message)
                self.assertNotIn("invalid ELF header", message)

    def test_a_file_of_this_machine_that_fails_keeps_the_loaders_reason(self):
        # The right header on a file the loader cannot use (cut short), and
        # no library file at all: nothing is said about bitness.
        for case, header in [("cut short", elf(64, 62)), ("text", b"not a library\n" * 8)]:
            with self.subTest(case):
                with self.assertRaises(OSError) as raised:
                    loading.open_library("threaded", self.crafted(header))
                self.assertNotIn("this is a", str(raised.exception))

    def test_the_search_passes_over_it_and_leads_with_it_when_nothing_loads(self):
        wrong = self.crafted(pe(0x10B, 0x14C), "tavrix.dll")
        real = os.environ.get("TAVRIX_THREADED_LIBRARY")
        tried = [wrong] + ([real] if real else [])
        with mock.patch.object(loading, "candidates", return_value=tried):
            if real:
                self.assertEqual(loading.open_library("threaded")[1], real)
            tried[1:] = [os.path.join(self.folder, "absent", "libtavrix.so.1")]
            with self.assertRaises(OSError) as raised:
                loading.open_library("threaded")
        message = str(raised.exception)
        self.assertTrue(message.startswith("tavrix threaded build not loadable: %s is a 32-bit Windows DLL"
                                           % wrong), message)
        self.assertIn("Tried: %s (" % wrong, message)
        self.assertIn("absent", message)

    def test_a_64_bit_python_on_windows_is_told_before_anything_is_tried(self):
        windows_64 = library_file.Target("PE", 64, "x86-64")
        with mock.patch.object(loading, "_WINDOWS", True), \
                mock.patch.object(library_file, "this_process", return_value=windows_64), \
                mock.patch.object(loading, "candidates", return_value=["tavrix.dll"]):
            with self.assertRaises(OSError) as raised:
                loading.open_library("threaded")
        message = str(raised.exception)
        for needed in ("this is a 64-bit Python on Windows (x86-64)", "32-bit", "py -3-32",
                       "py3-none-win32.whl"):
            self.assertIn(needed, message)


class Headers(unittest.TestCase):
    def test_the_shipped_kinds_and_what_is_no_library(self):
        cases = [(elf(64, 62), THIS_PROCESS), (pe(0x10B, 0x14C), library_file.Target("PE", 32, "i386")),
                 (b"MZ" + bytes(100), None), (b"\x7fELF", None), (b"", None)]
        with tempfile.TemporaryDirectory() as folder:
            for index, (header, expected) in enumerate(cases):
                with self.subTest(index=index):
                    path = os.path.join(folder, "file%d" % index)
                    with open(path, "wb") as file:
                        file.write(header)
                    self.assertEqual(library_file.built_for(path), expected)
            self.assertIsNone(library_file.built_for(os.path.join(folder, "absent")))

    def test_the_built_libraries_are_this_process(self):
        for build in loading.BUILDS:
            with self.subTest(build):
                self.assertEqual(library_file.built_for(support.library_path(build)),
                                 library_file.this_process())


if __name__ == "__main__":
    unittest.main()
