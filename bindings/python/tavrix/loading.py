"""Finding and opening one build of the library.

The legacy builds carry the same file name, so the build is always named:
"threaded", "direct" or "session" (libtavrix-session.so.1,
tavrix-session.dll). The places tried are, in order:

1. the path given to load(): the library file, or a folder holding it. When
   given, it is the only place looked at;
2. TAVRIX_LIBRARY (deprecated, read for one more release): a file or folder,
   as the path;
3. TAVRIX_LIBRARY_DIR: a folder holding the library files under their
   installed names: an installed lib/ (libtavrix.so.1,
   tavrix-direct/libtavrix.so, libtavrix-session.so.1), a build tree or the
   Windows zip (threaded/, direct/, session/), or one build's file itself;
4. TAVRIX_PREFIX: an install prefix (<prefix>/lib/... on Linux,
   <prefix>\\threaded, <prefix>\\direct and <prefix>\\session on Windows);
5. the libraries the package came with: those a wheel carries in the
   package's own folder (tavrix/_native/<build>/, the file names as in a
   build tree), else those cmake --install put beside it (it, or pip from
   an install tree, records where they lie);
6. the build tree of the source tree the package lies in (bindings/python
   of a tree with CMakePresets.json at its root): build/linux/<build>/
   (build/windows/<build>/ on Windows);
7. the system's own search: the loader's for libtavrix.so.1 (and
   libtavrix-session.so.1) and
   <libdir>/tavrix-direct/libtavrix.so under /usr/local, /usr and the folders
   of LD_LIBRARY_PATH; on Windows the DLL search for tavrix.dll (the
   program's folder, PATH), which cannot tell the builds apart.

A place holding the other build is passed over (and listed). So is a file
built for another bitness or machine than this process (a 32-bit DLL in a
64-bit Python), read from its header when it fails to load: the error says
so and what to install; with a path given it is raised at once. When no
place holds the build, the error lists every place tried and says how to
name one.
"""
import ctypes
import os
import sys
from typing import Any, List, Optional, Tuple, Union

from . import library_file
from .errors import BadArgument

BUILDS = ("threaded", "direct", "session")
_WINDOWS = os.name == "nt"
_FILE_NAME = "tavrix.dll" if _WINDOWS else "libtavrix.so"
_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

PathLike = Union[str, os.PathLike]


def _file_names(build: str) -> List[str]:
    """The build's file names in a folder, the installed name first."""
    if build == "session":
        return ["tavrix-session.dll"] if _WINDOWS else ["libtavrix-session.so.1", "libtavrix-session.so"]
    if _WINDOWS:
        return [_FILE_NAME]
    return [_FILE_NAME + ".1", _FILE_NAME] if build == "threaded" else [_FILE_NAME]


def in_folder(build: str, folder: str) -> List[str]:
    """Where the build's library lies in a folder: the build's own subfolder
    (build tree, Windows zip), tavrix-direct/ (an installed lib/), then the
    folder itself."""
    folders = [os.path.join(folder, build)]
    if build == "direct" and not _WINDOWS:
        folders.append(os.path.join(folder, "tavrix-direct"))
    folders.append(folder)
    return [os.path.join(d, name) for d in folders for name in _file_names(build)]


def _file_or_folder(build: str, given: PathLike) -> List[str]:
    given = os.fspath(given)
    return in_folder(build, given) if os.path.isdir(given) else [given]


def in_prefix(build: str, prefix: str) -> List[str]:
    """Where cmake --install puts the build under `prefix`."""
    if _WINDOWS:
        return [os.path.join(prefix, build, name) for name in _file_names(build)]
    multiarch = getattr(sys.implementation, "_multiarch", "")
    libdirs = ["lib", "lib64"] + (["lib/" + multiarch] if multiarch else [])
    if build == "threaded":
        return [os.path.join(prefix, d, _FILE_NAME + ".1") for d in libdirs]
    if build == "session":
        return [os.path.join(prefix, d, "libtavrix-session.so.1") for d in libdirs]
    return [os.path.join(prefix, d, "tavrix-direct", _FILE_NAME) for d in libdirs]


def _packaged(build: str) -> List[str]:
    """The wheel's own libraries: tavrix/_native/<build>/ (none in a package
    installed from the source or an install tree)."""
    folder = os.path.join(_PACKAGE_DIR, "_native", build)
    if not os.path.isdir(folder):
        return []
    return [os.path.join(folder, name) for name in _file_names(build)]


def _installed(build: str) -> List[str]:
    try:
        from . import _layout  # type: ignore[attr-defined]  # written by cmake --install
    except ImportError:
        return []
    relative = _layout.LIBRARIES.get(build)
    return [os.path.normpath(os.path.join(_PACKAGE_DIR, relative))] if relative else []


def _build_tree(build: str) -> List[str]:
    """The preset's build folder, when this package is the one in a source
    tree's bindings/python (its real place: a link to the kit finds it too)."""
    root = os.path.normpath(os.path.join(os.path.realpath(_PACKAGE_DIR), os.pardir, os.pardir, os.pardir))
    if not os.path.isfile(os.path.join(root, "CMakePresets.json")):
        return []
    folder = os.path.join(root, "build", "windows" if _WINDOWS else "linux", build)
    return [os.path.join(folder, name) for name in _file_names(build)]


def _system(build: str) -> List[str]:
    if _WINDOWS:
        return _file_names(build)[:1]  # the system's DLL search: the program's folder, PATH
    if build == "session":
        return ["libtavrix-session.so.1"]
    if build == "threaded":
        return [_FILE_NAME + ".1"]  # the loader's own search
    folders = [d for d in os.environ.get("LD_LIBRARY_PATH", "").split(":") if d]
    for prefix in ("/usr/local", "/usr"):
        folders += [os.path.dirname(p) for p in in_prefix("direct", prefix)]
    return [os.path.join(d, _FILE_NAME) for d in folders]


def candidates(build: str, path: Optional[PathLike] = None) -> List[str]:
    """The files tried for `build`, in order (duplicates once)."""
    if build not in BUILDS:
        raise BadArgument("build must be 'threaded', 'direct' or 'session', not %r" % (build,))
    if path is not None:
        return _file_or_folder(build, path)
    found: List[str] = []
    environment = os.environ
    if environment.get("TAVRIX_LIBRARY"):
        found += _file_or_folder(build, environment["TAVRIX_LIBRARY"])
    if environment.get("TAVRIX_LIBRARY_DIR"):
        found += in_folder(build, environment["TAVRIX_LIBRARY_DIR"])
    if environment.get("TAVRIX_PREFIX"):
        found += in_prefix(build, environment["TAVRIX_PREFIX"])
    found += _packaged(build) + _installed(build) + _build_tree(build) + _system(build)
    unique: List[str] = []
    for candidate in found:
        if candidate not in unique:
            unique.append(candidate)
    return unique


def _build_of(library: Any) -> str:
    if hasattr(library, "Tavrix_Open"):
        return "session"
    return "threaded" if hasattr(library, "Mem_Close") else "direct"


def how_to_fix(build: str) -> str:
    call = ("tavrix.open_session(address, port, path=<the library file or its folder>)"
            if build == "session" else "tavrix.load(%r, path=<the library file or its folder>)" % build)
    return ("name the library: %s, or set "
            "TAVRIX_LIBRARY_DIR to the folder holding it (an installed lib/, a build tree), or "
            "TAVRIX_PREFIX to the prefix it was installed to (cmake --install --prefix)" % call)


def what_to_install(process: library_file.Target) -> str:
    """What this process can load instead: only Linux x86-64 and 32-bit
    Windows libraries ship."""
    if process == library_file.Target("PE", 32, "i386"):
        return ("install the win32 wheel (py -3-32 -m pip install tavrix-<version>-py3-none-win32.whl), "
                "or name a 32-bit tavrix DLL")
    if process.format == "PE":
        return ("tavrix's Windows DLLs are 32-bit (i386) and load only into a 32-bit Python: run one "
                "(python.org's 32-bit installer, py -3-32) and install the win32 wheel into it "
                "(py -3-32 -m pip install tavrix-<version>-py3-none-win32.whl)")
    if process == library_file.Target("ELF", 64, "x86-64"):
        return ("install the Linux x86-64 wheel (pip install "
                "tavrix-<version>-py3-none-manylinux_*_x86_64.whl), or name a library built "
                "for Linux x86-64")
    return ("tavrix ships libraries for Linux x86-64 and 32-bit Windows only: build them for this "
            "machine from the sdist (pip install tavrix-<version>.tar.gz, with CMake 3.25 and a C++20 "
            "compiler) or with CMake, and name them")


def wrong_machine(candidate: str) -> Optional[str]:
    """Why `candidate` cannot load into this process, read from its header:
    None when it is built for this process (or is no library file at all)."""
    built_for = library_file.built_for(candidate)
    process = library_file.this_process()
    if built_for is None or built_for == process:
        return None
    return "%s is %s, and this is %s: %s" % (candidate, library_file.describe(built_for),
                                            library_file.describe_process(process),
                                            what_to_install(process))


def open_library(build: str, path: Optional[PathLike] = None) -> Tuple[Any, str]:
    """Opens the build's library: CDLL, or WinDLL (stdcall) on Windows.
    Returns the library and the file it came from.

    Raises OSError when no candidate holds the build, listing each one tried
    and how to name the library, and first, when one was built for another
    bitness or machine, which and what to install; with a path given, at once
    when the file found there is another build (the threaded build alone
    exports Mem_Close, the session build alone Tavrix_Open) or was built for
    another bitness or machine. A 64-bit Python on Windows is told before
    anything is tried."""
    candidate_list = candidates(build, path)
    process = library_file.this_process()
    if _WINDOWS and process.bits != 32:
        raise OSError("this is %s: %s" % (library_file.describe_process(process), what_to_install(process)))
    loader = ctypes.WinDLL if _WINDOWS else ctypes.CDLL  # type: ignore[attr-defined]
    tried = []
    mismatch = None
    for candidate in candidate_list:
        if os.path.isabs(candidate) and not os.path.exists(candidate):
            tried.append(candidate + " (absent)")
            continue
        try:
            library = loader(candidate)
        except OSError as error:
            wrong = wrong_machine(candidate) if os.path.exists(candidate) else None
            if wrong and path is not None:
                raise OSError(wrong) from error
            mismatch = mismatch or wrong
            tried.append("%s (%s)" % (candidate, error))
            continue
        other = _build_of(library)
        if other != build:
            if path is not None:
                raise OSError("%s is the %s build of tavrix, not the %s build" % (candidate, other, build))
            tried.append("%s (the %s build)" % (candidate, other))
            continue
        return library, candidate
    if mismatch:
        raise OSError("tavrix %s build not loadable: %s. Tried: %s." % (build, mismatch, "; ".join(tried)))
    raise OSError("tavrix %s build not found; tried: %s. To fix it, %s."
                  % (build, "; ".join(tried), how_to_fix(build)))
