#!/usr/bin/env python3
"""Checks the host kits' copies of the library's interface.

csharp, vba, labview, python: for each legacy build, every export of its .def
file (Name = Name@N, N the bytes of arguments a 32-bit stdcall caller pushes)
must be declared once in the kit, no call more, with as many arguments as the
header's, taking exactly N bytes on 32-bit Windows, each passed as the header
declares it (a pointer for a pointer, a 32-bit value for a 32-bit value, and
a pointer at items of the header's size where the kit tells it), the result
as the header's (none for void), and stdcall. The build's exports.map must
list the .def file's names.

limits: every kit's copies of the limits (the largest block, the largest data
message of each build, the room each build's Mem_Receive needs) must equal
the library's own constants, read from link/wire.h, threaded/client_state.h and
threaded/ring.h.

session: every kit that declares the session build's calls (one entry each
in SESSION_KITS of declarations/session.py: Pascal, VBA, LabVIEW, .NET,
Node.js and Python) against session/tavrix-session.def, session/exports.map
and include/tavrix_session.h as above: every call but those a kit may leave
out (checked where it declares them), and no call the header lacks; its
records field for field (names and order) against the header's, and its
copies of the header's TAVRIX_ constants (results, limits, kinds) against
their values; bindings/results.json against the header's results and link
states and Tavrix_ResultText's texts, and each client kit's table of results
(value, error) and link states (RESULT_KITS of declarations/results.py:
Python, Node.js, .NET) against it.

    check_declarations.py SOURCE_DIR csharp|vba|labview|python|limits|session
"""
import os
import sys

sys.dont_write_bytecode = True  # run from the source tree by the tests: leave it clean

from declarations.c_header import read_header  # noqa: E402
from declarations.calls import check  # noqa: E402
from declarations.def_file import (decoration_faults, disagreement, export_list_faults, read_def,  # noqa: E402
                                   read_version_script)
from declarations.dotnet import CSHARP_FILE, read_csharp  # noqa: E402
from declarations.labview import LABVIEW_PAGE, read_labview  # noqa: E402
from declarations.limits import run_limits  # noqa: E402
from declarations.python import PYTHON_CALLS, read_python  # noqa: E402
from declarations.session import SESSION_KITS, run_session  # noqa: E402
from declarations.vba import VBA_FILES, read_vba  # noqa: E402

# Each legacy build: its .def file, version script and header.
BUILDS = {
    "threaded": ("threaded/tavrix.def", "threaded/exports.map", "include/tavrix.h"),
    "direct": ("direct/tavrix.def", "direct/exports.map", "include/tavrix_direct.h"),
}

# Each kit of the legacy builds: the file of a build, and its reader.
READERS = {
    "csharp": (lambda build: CSHARP_FILE, read_csharp),
    "python": (lambda build: PYTHON_CALLS, read_python),
    "vba": (lambda build: VBA_FILES[build], read_vba),
    "labview": (lambda build: LABVIEW_PAGE, read_labview),
}


def run_build(build, read_file, file_of, reader):
    def_file, map_file, header_file = BUILDS[build]
    exports = read_def(read_file(def_file))
    header = read_header(read_file(header_file))
    apart = disagreement(def_file, exports, header_file, header)
    if apart:
        return [apart]
    faults = decoration_faults(def_file, exports, header_file, header)
    faults += export_list_faults(def_file, exports, map_file, read_version_script(read_file(map_file)))
    try:
        declarations = reader(read_file(file_of(build)), build)
    except ValueError as error:
        return faults + [str(error)]
    return faults + check(exports, header, declarations,
                          build="the %s build (%s, %s)" % (build, header_file, def_file))


def run(source_dir, kit, read_file=None):
    """The faults of one kit over both legacy builds; of every kit, for
    limits and session."""
    read_file = read_file or (lambda path: open(os.path.join(source_dir, path)).read())
    if kit == "limits":
        return run_limits(source_dir, read_file)
    if kit == "session":
        return run_session(read_file)
    file_of, reader = READERS[kit]
    return ["%s: %s" % (build, fault) for build in BUILDS
            for fault in run_build(build, read_file, file_of, reader)]


def main(arguments):
    if len(arguments) != 2 or arguments[1] not in list(READERS) + ["limits", "session"]:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    faults = run(arguments[0], arguments[1])
    for fault in faults:
        print(fault)
    if faults:
        return 1
    if arguments[1] == "session":
        print("the session declarations of %s fit the exports, records and constants"
              % ", ".join(kit.name for kit in SESSION_KITS))
    else:
        print("every kit's limits equal the library's" if arguments[1] == "limits" else
              "%s declarations of both builds fit the exports" % arguments[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
