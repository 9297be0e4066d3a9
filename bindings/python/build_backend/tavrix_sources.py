"""The library's C and C++ sources the sdist carries, and the libraries built
from them with CMake when pip makes a wheel of the sdist (on a machine no
platform wheel fits).

The sdist's source/ folder holds files of the project's tree under the same
paths: its top CMakeLists.txt, cmake/, the public headers and the five
folders the three libraries are made of, and the two npm manifests the
top CMakeLists.txt reads while it configures (it lists what it would
install). The build is the one the native folder's is (Release, no tests,
tools or benchmarks, the three library targets), so a wheel built here
carries what a platform wheel carries, for this machine.
"""
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile

import tavrix_native
from tavrix_project import ROOT

SOURCE = "source"
_ENTRIES = ("CMakeLists.txt", "cmake", "include", "link", "threaded", "direct", "session", "platform",
            "bindings/node/package.json", "bindings/node-red/package.json")
_TARGETS = ("tavrix_threaded", "tavrix_direct", "tavrix_session")


def carried():
    """The folder whose files the sdist's source/ holds: the sdist's own
    source/ when this is an unpacked sdist, the project's root when this is
    bindings/python of the source tree, else None (an install tree)."""
    unpacked = os.path.join(ROOT, SOURCE)
    if os.path.isfile(os.path.join(unpacked, "CMakeLists.txt")):
        return unpacked
    tree = os.path.dirname(os.path.dirname(ROOT))
    if all(os.path.exists(os.path.join(tree, entry)) for entry in ("CMakePresets.json", "session")):
        return tree
    return None


def files(tree):
    """(path under source/, file) of every file carried from `tree`, sorted;
    no caches, no hidden files."""
    found = []
    for entry in _ENTRIES:
        path = os.path.join(tree, *entry.split("/"))
        if os.path.isfile(path):
            found.append((entry, path))
            continue
        for folder, subfolders, names in os.walk(path):
            subfolders[:] = [d for d in subfolders if d != "__pycache__" and not d.startswith(".")]
            for name in names:
                if not name.startswith(".") and not name.endswith(".pyc"):
                    full = os.path.join(folder, name)
                    found.append((os.path.relpath(full, tree).replace(os.sep, "/"), full))
    return sorted(found)


def platform_tag():
    """This interpreter's platform tag: linux_x86_64, win32, ..."""
    return sysconfig.get_platform().replace("-", "_").replace(".", "_")


def _jobs():
    if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
        return os.environ["CMAKE_BUILD_PARALLEL_LEVEL"]
    cores = os.sched_getaffinity(0) if hasattr(os, "sched_getaffinity") else range(os.cpu_count() or 1)
    return str(len(cores))


def _run(command):
    print("tavrix_build: " + " ".join(command), file=sys.stderr, flush=True)
    try:
        subprocess.run(command, check=True, stdout=sys.stderr)
    except FileNotFoundError:
        raise RuntimeError("%s not found: building tavrix's libraries from the sdist needs CMake 3.25 and a "
                           "C++20 compiler (Debian: apt-get install cmake g++); or install the wheel built "
                           "for this platform" % command[0]) from None
    except subprocess.CalledProcessError as error:
        raise RuntimeError("building tavrix's libraries failed (%s, exit status %d): it needs CMake 3.25 and "
                           "a C++20 compiler" % (" ".join(command), error.returncode)) from None


def build_libraries():
    """Builds the three libraries from source/ in a folder of its own and
    returns the wheel's entries of them and this platform's tag."""
    names = tavrix_native.FILE_NAMES["win32-ia32" if os.name == "nt" else "linux-x64"]
    with tempfile.TemporaryDirectory(prefix="tavrix-build-") as work:
        configure = ["cmake", "-S", os.path.join(ROOT, SOURCE), "-B", work, "-DCMAKE_BUILD_TYPE=Release",
                     "-DTAVRIX_BUILD_TESTS=OFF", "-DTAVRIX_BUILD_TOOLS=OFF", "-DTAVRIX_BUILD_BENCH=OFF"]
        if not os.environ.get("CMAKE_GENERATOR") and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        _run(configure)
        _run(["cmake", "--build", work, "--config", "Release", "--parallel", _jobs(), "--target"]
             + list(_TARGETS))
        return tavrix_native.contents(tavrix_native.find(work, names), names), platform_tag()
