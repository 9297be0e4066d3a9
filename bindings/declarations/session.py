"""The session build: every kit's declarations, records and constants
against session/tavrix-session.def, session/exports.map and
include/tavrix_session.h, then the results (results.py)."""
import re

from .c_header import header_results, read_header, read_header_constants, read_header_records
from .calls import check
from .def_file import decoration_faults, disagreement, export_list_faults, read_def, read_version_script
from .dotnet import CSHARP_FILE, csharp_records, read_csharp_session
from .labview import LABVIEW_PAGE, labview_results, read_labview_session
from .node import NODE_LOADING, NODE_RECORDS, node_records, read_node_session
from .pascal import pascal_records, read_pascal
from .python import PYTHON_CALLS, python_records, read_python_session
from .results import run_results
from .vba import VBA_FILES, read_vba_session, vba_records

DEF_FILE, VERSION_SCRIPT, HEADER = "session/tavrix-session.def", "session/exports.map", "include/tavrix_session.h"
BUILD = "the session build (%s, %s)" % (HEADER, DEF_FILE)

STARTED = ("Tavrix_StartRegister", "Tavrix_StartRead", "Tavrix_StartWrite", "Tavrix_Cancel",
           "Tavrix_TakeCompleted")
BATCHES = ("Tavrix_ReadBatch", "Tavrix_WriteBatch")
# The log comes on the library's callback thread: a kit routes it to its
# language's logging where it can take a call on another thread.
LOG = ("Tavrix_SetLog",)
SAME_RECORDS = {"TavrixOptions": "TavrixOptions", "TavrixPushed": "TavrixPushed", "TavrixLink": "TavrixLink"}


class SessionKit:
    """A kit with the session calls.

    read(text, path): its Declarations. records: the header's record name ->
    the kit's, each compared field for field (names and order) by
    read_records(text of records_path, or of path). constants(text): its
    copies of the header's TAVRIX_ constants, {name: value}, each compared
    with the header's: every constant, or with results_only its results.
    may_leave_out: calls checked only where the kit declares them."""

    def __init__(self, name, path, read, records=None, read_records=None, constants=None,
                 records_path=None, results_only=False, may_leave_out=()):
        self.name, self.path, self.read = name, path, read
        self.records, self.read_records = records or {}, read_records
        self.constants, self.records_path = constants, records_path
        self.results_only, self.may_leave_out = results_only, may_leave_out


def constants_of(pattern):
    return lambda text: dict((name, int(value)) for name, value in re.findall(pattern, text))


# The declaration kits declare the batches; a started request's buffer must
# stay put until its completion is taken, which the arrays of VBA and
# LabVIEW do not promise, so those calls are theirs to leave out. The client
# kits declare the calls their own wrappers make.
SESSION_KITS = [
    SessionKit("Pascal", "bindings/pascal/tavrix_session.pas", read_pascal,
               {"TavrixOptions": "TTavrixOptions", "TavrixPushed": "TTavrixPushed",
                "TavrixLink": "TTavrixLink"},
               pascal_records, constants_of(r"(?im)^\s*(TAVRIX_\w+)\s*=\s*(-?\d+)\s*;"),
               may_leave_out=STARTED + LOG),
    SessionKit("VBA", VBA_FILES["session"], read_vba_session, SAME_RECORDS, vba_records,
               constants_of(r"(?im)^\s*(?:Public\s+|Private\s+)?Const\s+(TAVRIX_\w+)\s+As\s+Long"
                            r"\s*=\s*(-?\d+)"),
               may_leave_out=STARTED + LOG),
    # The page's clusters are checked by their field counts, with the calls.
    SessionKit("LabVIEW", LABVIEW_PAGE, read_labview_session, constants=labview_results,
               results_only=True, may_leave_out=STARTED + LOG),
    SessionKit(".NET", CSHARP_FILE, read_csharp_session, SAME_RECORDS, csharp_records,
               may_leave_out=STARTED + BATCHES + LOG),
    # The binding reads the pushed message and the link by offset; the
    # options are the record it fills field by field.
    SessionKit("Node.js", NODE_LOADING, read_node_session, {"TavrixOptions": "OPTION_FIELDS"},
               node_records, records_path=NODE_RECORDS, may_leave_out=STARTED + BATCHES + LOG),
    SessionKit("Python", PYTHON_CALLS, read_python_session,
               {"TavrixOptions": "Options", "TavrixPushed": "Pushed", "TavrixLink": "Link"},
               python_records, may_leave_out=STARTED + BATCHES + LOG),
]


def result_faults(path, declarations, header):
    """A text's address where the call gives a number, or the other way."""
    faults = []
    for declaration in declarations:
        theirs = header.get(declaration.name)
        if theirs and declaration.result_pointer not in (None, theirs.result_pointer):
            faults.append("%s %s: returns %s, the call returns %s" % (
                path, declaration.name, *["a text's address" if pointer else "a number"
                                          for pointer in (declaration.result_pointer,
                                                          theirs.result_pointer)]))
    return faults


def record_faults(kit, text, records):
    path = kit.records_path or kit.path
    mine = kit.read_records(text) if kit.read_records else {}
    faults = []
    for c_name, kit_name in kit.records.items():
        fields = [field.lower() for field in mine.get(kit_name, [])]
        if fields != [field.lower() for field in records[c_name]]:
            faults.append("%s %s: fields %s, the header's %s has %s" % (
                path, kit_name, ", ".join(mine.get(kit_name, [])) or "none", c_name,
                ", ".join(records[c_name])))
    return faults


def constant_faults(path, copied, constants):
    faults = []
    for name, value in constants.items():
        if name not in copied:
            faults.append("%s: %s not found" % (path, name))
        elif copied[name] != value:
            faults.append("%s: %s = %d, the header's is %d" % (path, name, copied[name], value))
    faults += ["%s: %s is not in %s" % (path, name, HEADER) for name in copied if name not in constants]
    return faults


def kit_faults(kit, read_file, exports, header, records, constants, results):
    text = read_file(kit.path)
    try:
        declarations = kit.read(text, kit.path)
        copied = kit.constants(text) if kit.constants else None
    except ValueError as error:
        return ["%s: %s" % (kit.path, error)]
    found = check(exports, header, declarations, kit.may_leave_out, BUILD)
    found += result_faults(kit.path, declarations, header)
    found += record_faults(kit, read_file(kit.records_path) if kit.records_path else text, records)
    if copied is not None:
        found += constant_faults(kit.path, copied, results if kit.results_only else constants)
    return found


def run_session(read_file):
    """The faults of every kit of SESSION_KITS, then of the results."""
    exports = read_def(read_file(DEF_FILE))
    header_text = read_file(HEADER)
    header = read_header(header_text)
    apart = disagreement(DEF_FILE, exports, HEADER, header)
    if apart:
        return ["session: " + apart]
    faults = decoration_faults(DEF_FILE, exports, HEADER, header)
    try:
        faults += export_list_faults(DEF_FILE, exports, VERSION_SCRIPT,
                                     read_version_script(read_file(VERSION_SCRIPT)))
    except ValueError as error:
        faults.append("%s: %s" % (VERSION_SCRIPT, error))
    records = read_header_records(header_text)
    constants = read_header_constants(header_text)
    results = header_results(header_text)
    for kit in SESSION_KITS:
        faults += ["session %s: %s" % (kit.name, fault) for fault in
                   kit_faults(kit, read_file, exports, header, records, constants, results)]
    return faults + run_results(read_file, header_text)
