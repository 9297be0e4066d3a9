"""Finding and opening one build of the library.

Both builds carry the same file name, so the build is always named:
"threaded" or "direct". The places searched are, in order:

1. the path given to load(): the library file, or a folder holding it;
2. TAVRIX_LIBRARY, the library file, when set;
3. TAVRIX_LIBRARY_DIR, a folder as the package or the install tree lays the
   builds out (threaded/ and direct/ with the Windows zip; libtavrix.so and
   tavrix-direct/libtavrix.so in an installed lib/), when set;
4. the tree the binding was installed with by cmake --install (paths
   recorded at install);
5. the system's usual places: on Linux the loader's search for the threaded
   build's libtavrix.so.1, and <libdir>/tavrix-direct/libtavrix.so in the
   usual library folders for the direct build; on Windows the system's DLL
   search for tavrix.dll, which cannot tell the builds apart, so name the
   path there.

A path given (1 to 3) is the only place looked at: when it does not hold the
build, loading fails rather than finding another copy.
"""
import ctypes
import os
import struct
import sys

BUILDS = ("threaded", "direct")
_WINDOWS = os.name == "nt"
_FILE_NAME = "tavrix.dll" if _WINDOWS else "libtavrix.so"
_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def _installed_candidates(build):
    try:
        from . import _layout  # written by cmake --install
    except ImportError:
        return []
    relative = _layout.LIBRARIES.get(build)
    return [os.path.normpath(os.path.join(_PACKAGE_DIR, relative))] if relative else []


def _system_candidates(build):
    if _WINDOWS:
        return [_FILE_NAME]  # the system's DLL search: the host's folder, PATH
    if build == "threaded":
        return ["libtavrix.so.1"]  # the loader's own search
    folders = [d for d in os.environ.get("LD_LIBRARY_PATH", "").split(":") if d]
    multiarch = getattr(sys.implementation, "_multiarch", "")
    for prefix in ("/usr/local", "/usr"):
        folders += [prefix + "/lib", prefix + "/lib64"]
        if multiarch:
            folders.append(prefix + "/lib/" + multiarch)
    return [os.path.join(d, "tavrix-direct", _FILE_NAME) for d in folders]


def _explicit_candidates(build, path):
    path = os.fspath(path)
    if os.path.isdir(path):
        # The build's own folder first: a folder of both builds also holds
        # the threaded build's file at its top in an installed lib/.
        folders = [os.path.join(path, build)]
        if build == "direct":
            folders.append(os.path.join(path, "tavrix-direct"))
        return [os.path.join(d, _FILE_NAME) for d in folders + [path]]
    return [path]


def candidates(build, path=None):
    """The files tried for `build`, in order."""
    if build not in BUILDS:
        raise ValueError("build must be 'threaded' or 'direct', not %r" % (build,))
    for given in (path, os.environ.get("TAVRIX_LIBRARY"), os.environ.get("TAVRIX_LIBRARY_DIR")):
        if given:
            return _explicit_candidates(build, given)
    return _installed_candidates(build) + _system_candidates(build)


def open_library(build, path=None):
    """Opens the build's library: CDLL, or WinDLL (stdcall) on Windows.

    Raises OSError when no candidate loads, or when the file found is the
    other build (the threaded build alone exports Mem_Close)."""
    if _WINDOWS and struct.calcsize("P") != 4:
        raise OSError("tavrix.dll is a 32-bit DLL: it loads only into a 32-bit Python")
    loader = ctypes.WinDLL if _WINDOWS else ctypes.CDLL
    tried = []
    for candidate in candidates(build, path):
        if os.path.isabs(candidate) and not os.path.exists(candidate):
            tried.append(candidate + " (absent)")
            continue
        try:
            library = loader(candidate)
        except OSError as error:
            tried.append("%s (%s)" % (candidate, error))
            continue
        is_threaded = hasattr(library, "Mem_Close")
        if is_threaded != (build == "threaded"):
            raise OSError("%s is not the %s build of tavrix" % (candidate, build))
        return library, candidate
    raise OSError("tavrix %s build not found; tried: %s" % (build, "; ".join(tried)))
