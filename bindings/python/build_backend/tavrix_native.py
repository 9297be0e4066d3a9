"""The libraries a platform wheel carries: the three builds' files in the
package's own folder, tavrix/_native/<build>/<file> (where tavrix.loading
looks for them), under the names a build tree gives them.

They come from the native folder every packer reads
(NATIVE/<platform>/<build>/<file>, tools/release/stage-native.sh) or from a
CMake build tree of the sdist's sources, which has the same layout. Each file
is checked to be built for its platform before it is packed.
"""
import importlib.util
import os

import tavrix_manylinux
from tavrix_project import ROOT

FILE_NAMES = {
    "linux-x64": {"threaded": "libtavrix.so.1", "direct": "libtavrix.so",
                  "session": "libtavrix-session.so.1"},
    "win32-ia32": {"threaded": "tavrix.dll", "direct": "tavrix.dll", "session": "tavrix-session.dll"},
}
_TARGETS = {"linux-x64": ("ELF", 64, "x86-64"), "win32-ia32": ("PE", 32, "i386")}
PACKAGED = "tavrix/_native"


def _library_file():
    """The package's own header reader (tavrix/library_file.py), loaded by its
    path: importing the package would start its ctypes side."""
    location = importlib.util.spec_from_file_location("tavrix_library_file",
                                                      os.path.join(ROOT, "tavrix", "library_file.py"))
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


def find(folder, names):
    """{build: file} of `names` ({build: file name}) under folder/<build>/,
    each link followed to its file. Raises RuntimeError naming what is
    missing."""
    paths = {build: os.path.realpath(os.path.join(folder, build, name)) for build, name in names.items()}
    missing = [os.path.join(folder, build, names[build]) for build, path in paths.items()
               if not os.path.isfile(path)]
    if missing:
        raise RuntimeError("no library at %s" % ", ".join(missing))
    return paths


def check_built_for(paths, platform):
    """Raises RuntimeError for each file not built for `platform`."""
    reader = _library_file()
    expected = reader.Target(*_TARGETS[platform])
    wrong = ["%s is %s" % (path, reader.describe(found) if found else "no ELF or PE file")
             for path, found in ((path, reader.built_for(path)) for path in sorted(paths.values()))
             if found != expected]
    if wrong:
        raise RuntimeError("the %s wheel carries %s only: %s" % (platform, reader.describe(expected),
                                                                 "; ".join(wrong)))


def contents(paths, names):
    """The wheel's entries of the libraries: (PACKAGED/<build>/<name>, bytes,
    executable)."""
    entries = []
    for build, path in sorted(paths.items()):
        with open(path, "rb") as file:
            entries.append(("%s/%s/%s" % (PACKAGED, build, names[build]), file.read(), True))
    return entries


def from_native(native, platform):
    """The entries and the platform tag of `platform`'s wheel from the native
    folder: the Linux libraries checked against the manylinux tag, the
    Windows ones tagged win32."""
    if platform not in FILE_NAMES:
        raise RuntimeError("platform must be one of %s, not %r" % (", ".join(sorted(FILE_NAMES)), platform))
    names = FILE_NAMES[platform]
    paths = find(os.path.join(native, platform), names)
    check_built_for(paths, platform)
    tag = tavrix_manylinux.check(paths) if platform == "linux-x64" else "win32"
    return contents(paths, names), tag
