#!/usr/bin/env python3
"""Checks the host kits' copies of the library's interface.

csharp, vba, labview, python: for each build, every export of its .def file (Name =
Name@N, N the bytes of arguments a 32-bit stdcall caller pushes) must be
declared once in the kit, no call more, with arguments that take exactly N
bytes on 32-bit Windows, each passed as the header declares it (a pointer for
a pointer, a 32-bit value for a 32-bit value), the result as the header's
(none for void), and stdcall.

limits: every kit's copies of the limits (the largest block, the largest data
message of each build, the room each build's Mem_Receive needs) must equal
the library's own constants, read from link/wire.h, threaded/client_state.h and
threaded/ring.h.

session: every kit that declares the session build's calls (one entry each
in SESSION_KITS: Pascal, VBA, LabVIEW, .NET, Node.js and Python) against
session/tavrix-session.def and include/tavrix_session.h as above, its records
field for field (names and order) against the header's, and its copies of the
header's TAVRIX_ constants (results, limits, kinds) against their values;
bindings/results.json against the header's results and link states and
Tavrix_ResultText's texts, and each client kit's table of results (value,
error) and link states (RESULT_KITS: Python, Node.js, .NET) against it.

    check_declarations.py SOURCE_DIR csharp|vba|labview|python|limits|session
"""
import glob
import os
import re
import sys

BUILDS = {
    "threaded": ("threaded/tavrix.def", "include/tavrix.h"),
    "direct": ("direct/tavrix.def", "include/tavrix_direct.h"),
}


class Param:
    """One argument: its bytes on the 32-bit stack and whether it is an
    address (pointer) or a value."""

    def __init__(self, text, size, pointer):
        self.text, self.size, self.pointer = text, size, pointer


class Declaration:
    def __init__(self, name, params, returns_value, stdcall=True, where=""):
        self.name, self.params, self.returns_value = name, params, returns_value
        self.stdcall, self.where = stdcall, where
        self.result_pointer = None  # a text's address or a number; None: the kit cannot tell


def read_def(text):
    """{name: argument bytes} from a .def file."""
    exports = {}
    for name, decorated, size in re.findall(r"^\s*(\w+)\s*=\s*(\w+)@(\d+)\s*$", text, re.M):
        if name != decorated:
            raise ValueError("%s is exported as %s" % (name, decorated))
        exports[name] = int(size)
    return exports


def read_header(text):
    """{name: Declaration} of the C header: value or void, pointer or value
    per argument."""
    calls = {}
    # a callback type is a function's address
    callbacks = set(re.findall(r"typedef\s+\w+\s*\(\s*\w*\s*\*\s*(\w+)\s*\)", text))
    pattern = r"TAVRIX_API\s+(int32_t|void|const\s+char\s*\*)\s+TAVRIX_CALL\s+(\w+)\s*\(([^)]*)\)"
    for result, name, params in re.findall(pattern, text):
        params = [p.strip() for p in params.split(",") if p.strip() not in ("", "void")]
        calls[name] = Declaration(name, [Param(p, 4, "*" in p or p.split()[0] in callbacks)
                                         for p in params], result != "void")
        calls[name].result_pointer = "*" in result
    return calls


# --- C#: extern methods of the classes ThreadedNative and DirectNative ------

CSHARP_CLASSES = {"threaded": "ThreadedNative", "direct": "DirectNative", "session": "SessionNative"}
CSHARP_SIZES = {
    "int": 4, "uint": 4, "short": 4, "ushort": 4, "byte": 4, "sbyte": 4, "bool": 4, "char": 4,
    "float": 4, "IntPtr": 4, "UIntPtr": 4, "string": 4, "StringBuilder": 4,
    "long": 8, "ulong": 8, "double": 8,
}
CSHARP_POINTERS = {"IntPtr", "UIntPtr", "string", "StringBuilder"}


def csharp_class_body(text, name):
    match = re.search(r"\bclass\s+%s\b[^{]*\{" % name, text)
    if not match:
        raise ValueError("no class %s" % name)
    depth, start = 1, match.end()
    for at in range(start, len(text)):
        depth += {"{": 1, "}": -1}.get(text[at], 0)
        if depth == 0:
            return text[start:at]
    raise ValueError("class %s is not closed" % name)


def csharp_param(text):
    words = text.replace("[In]", "").replace("[Out]", "").split()
    if len(words) < 2:
        raise ValueError("argument %r has no type" % text)
    by_reference = words[0] in ("ref", "out", "in")
    kind = words[1] if by_reference else words[0]
    if kind.endswith("[]") or by_reference:
        return Param(text, 4, True)
    if kind not in CSHARP_SIZES:
        raise ValueError("argument %r: unknown type %s" % (text, kind))
    return Param(text, CSHARP_SIZES[kind], kind in CSHARP_POINTERS)


def read_csharp(text, build):
    body = csharp_class_body(text, CSHARP_CLASSES[build])
    declarations = []
    pattern = r"\[DllImport\(([^\]]*)\)\]\s*(?:public|internal|private)?\s*static\s+extern\s+(\w+)\s+(\w+)\s*\(([^)]*)\)"
    for attribute, result, name, params in re.findall(pattern, body):
        stdcall = ("CallingConvention.StdCall" in attribute and "CharSet.Ansi" in attribute
                   and re.search(r"ExactSpelling\s*=\s*true", attribute) is not None)
        if result not in ("int", "void", "IntPtr"):
            raise ValueError("%s returns %s: int, IntPtr or void" % (name, result))
        params = [csharp_param(p.strip()) for p in params.split(",") if p.strip()]
        declarations.append(Declaration(name, params, result != "void", stdcall,
                                        CSHARP_CLASSES[build]))
    return declarations


# --- Python: the ctypes tables of bindings/python/tavrix/calls.py ----------

PYTHON_CALLS = "bindings/python/tavrix/calls.py"
PYTHON_TABLES = {"threaded": "THREADED", "direct": "DIRECT", "session": "SESSION"}


def python_namespace(text):
    """The names calls.py defines: it holds only ctypes types and tables."""
    namespace = {}
    exec(compile(text, PYTHON_CALLS, "exec"), namespace)
    return namespace


def python_param(kind):
    """A ctypes argument type as a 32-bit stdcall caller pushes it."""
    import ctypes
    name = getattr(kind, "__name__", repr(kind))
    if kind in (ctypes.c_char_p, ctypes.c_void_p, ctypes.c_wchar_p) or issubclass(
            kind, (ctypes._Pointer, ctypes._CFuncPtr)):
        return Param(name, 4, True)
    if issubclass(kind, ctypes._SimpleCData) and ctypes.sizeof(kind) in (1, 2, 4):
        return Param(name, 4, False)
    return Param(name, ctypes.sizeof(kind), False)


def read_python(text, build, where=PYTHON_CALLS):
    """The calls of one build's table. ctypes calls every function of the
    WinDLL that loading.py opens on Windows as stdcall."""
    import ctypes
    table = python_namespace(text).get(PYTHON_TABLES[build])
    if not isinstance(table, dict):
        raise ValueError("no table %s" % PYTHON_TABLES[build])
    declarations = []
    for name, (result, arguments) in table.items():
        declaration = Declaration(name, [python_param(kind) for kind in arguments],
                                  result is not None, True, where)
        declaration.result_pointer = result is ctypes.c_char_p
        declarations.append(declaration)
    return declarations


def python_records(text):
    import ctypes
    return {name: [field[0] for field in value._fields_]
            for name, value in python_namespace(text).items()
            if isinstance(value, type) and issubclass(value, ctypes.Structure)}


# --- VBA: Declare statements of TavrixThreaded.bas and TavrixDirect.bas -----

VBA_FILES = {"threaded": "bindings/vba/TavrixThreaded.bas", "direct": "bindings/vba/TavrixDirect.bas"}
VBA_SIZES = {"long": 4, "integer": 4, "byte": 4, "boolean": 4, "single": 4, "string": 4,
             "longptr": 4, "double": 8, "currency": 8, "date": 8, "longlong": 8, "variant": 16}


def vba_param(text):
    match = re.match(r"(?i)^(?:Optional\s+)?(ByVal\s+|ByRef\s+)?(\w+)(\(\))?(?:\s+As\s+(\w+))?$", text)
    if not match:
        raise ValueError("argument %r not understood" % text)
    passing, _, array, kind = match.groups()
    kind = (kind or "Variant").lower()
    by_value = passing is not None and passing.strip().lower() == "byval"
    if array or not by_value:
        return Param(text, 4, True)  # ByRef, the default: the address
    if kind not in VBA_SIZES:
        raise ValueError("argument %r: unknown type" % text)
    return Param(text, VBA_SIZES[kind], kind == "string")


def read_vba(text, build, library_name="tavrix.dll", where=None):
    text = re.sub(r" _\r?\n\s*", " ", text)  # line continuations
    declarations = []
    pattern = (r"(?im)^\s*(?:Public\s+|Private\s+)?Declare\s+(?:PtrSafe\s+)?(Function|Sub)\s+(\w+)\s+"
               r"Lib\s+\"([^\"]+)\"(?:\s+Alias\s+\"(\w+)\")?\s*\(([^)]*)\)\s*(?:As\s+(\w+))?")
    for kind, name, library, alias, params, result in re.findall(pattern, text):
        if library.lower() != library_name:
            continue
        if kind.lower() == "function" and (result or "").lower() != "long":
            raise ValueError("%s returns %s: As Long" % (name, result or "Variant"))
        params = [vba_param(p.strip()) for p in params.split(",") if p.strip()]
        declarations.append(Declaration(alias or name, params, kind.lower() == "function",
                                        True, where or VBA_FILES[build]))
    return declarations


# --- LabVIEW: the Call Library Function Node tables of the LabVIEW page -----

LABVIEW_PAGE = "bindings/labview/README.md"


def labview_rows(section):
    """{name: Declaration} of one table: a row naming a call starts it, rows
    with an empty first column add its parameters."""
    calls = {}
    current = None
    pattern = r"^\|\s*(?:`((?:Mem|Tavrix)_\w+)`)?\s*\|([^|]*)\|([^|]*)\|([^|]*)\|\s*$"
    for name, parameter, kind, passing in re.findall(pattern, section, re.M):
        if name:
            current = calls[name] = Declaration(name, [], True, True, LABVIEW_PAGE)
        if current is None:
            continue
        if "Void" in kind:
            current.returns_value = False
        if parameter.strip() in ("", "\u2014", "-"):
            continue
        pointer = "Pointer" in passing or "Pointer-sized" in kind  # an address in an integer
        if not pointer and "*Value*" not in passing:
            raise ValueError("%s %s: passed neither by value nor as a pointer" % (current.name, parameter.strip()))
        size = 8 if "64-bit" in kind and not pointer else 4  # pointer-sized: 4 on Win32
        current.params.append(Param(parameter.strip(), size, pointer))
    return calls


def read_labview(text, build):
    """The threaded build's table; the direct build's calls are those of the
    threaded table but Mem_Close, with its own table's calls in their place."""
    threaded_at = text.index("## Threaded build")
    direct_at = text.index("## Direct build")
    threaded = labview_rows(text[threaded_at:direct_at])
    if build == "threaded":
        return list(threaded.values())
    direct = {name: call for name, call in threaded.items() if name != "Mem_Close"}
    direct.update(labview_rows(text[direct_at:text.index("\n## ", direct_at + 1)]))
    return list(direct.values())


# --- Limits: the kits' copies against the library's constants --------------

# Where the library keeps its constants (inline constexpr ... NAME = EXPR;).
CONSTANT_FILES = ["link/wire.h", "threaded/client_state.h", "threaded/ring.h"]
# Each limit a kit copies, as the library's constant that defines it.
LIMITS = {
    "block": "MAX_BLOCK",                    # the largest read or write
    "threaded data": "MAX_TRANS_DATA",       # the largest Mem_TransData, threaded
    "direct data": "MAX_DATA_PAYLOAD",       # the largest Mem_TransData, direct
    "threaded receive": "MAX_RECEIVE_BYTES", # the room of Mem_Receive, threaded
    "direct receive": "MAX_DATA_PAYLOAD",    # the room of Mem_Receive, direct
}
PYTHON_NAMES = {"MAX_BLOCK": "block", "THREADED_MAX_DATA": "threaded data",
                "DIRECT_MAX_DATA": "direct data", "THREADED_RECEIVE_BYTES": "threaded receive",
                "DIRECT_RECEIVE_BYTES": "direct receive"}
# (kit, files (glob patterns), {name: limit}, pattern with {name}, how to view a file)
COPIES = [
    ("Python", ["bindings/python/tavrix/*.py"], PYTHON_NAMES, r"(?m)^{name}\s*=\s*(\d+)", None),
    ("Node.js", ["bindings/node/index.js", "bindings/node/lib/*.js"], PYTHON_NAMES,
     r"\bconst\s+{name}\s*=\s*(\d+)", None),
    ("Node.js types", ["bindings/node/index.d.ts"],
     {"MAX_BLOCK": "block", "THREADED_MAX_DATA": "threaded data", "DIRECT_MAX_DATA": "direct data"},
     r"\bexport\s+const\s+{name}\s*:\s*(\d+)", None),
    (".NET Client", ["bindings/dotnet/Tavrix.cs"], {"MaxBlock": "block"},
     r"\bconst\s+int\s+{name}\s*=\s*(\d+)", lambda text: csharp_class_body(text, "Client")),
    (".NET ThreadedClient", ["bindings/dotnet/Tavrix.cs"],
     {"MaxData": "threaded data", "ReceiveBytes": "threaded receive"},
     r"\bconst\s+int\s+{name}\s*=\s*(\d+)", lambda text: csharp_class_body(text, "ThreadedClient")),
    (".NET DirectClient", ["bindings/dotnet/Tavrix.cs"],
     {"MaxData": "direct data", "ReceiveBytes": "direct receive"},
     r"\bconst\s+int\s+{name}\s*=\s*(\d+)", lambda text: csharp_class_body(text, "DirectClient")),
    (".NET Session", ["bindings/dotnet/Tavrix.cs"], {"MaxData": "direct data"},
     r"\bconst\s+int\s+{name}\s*=\s*(\d+)", lambda text: csharp_class_body(text, "Session")),
    ("Python session", ["bindings/python/tavrix/session.py"], {"SESSION_MAX_DATA": "direct data"},
     r"(?m)^{name}\s*=\s*(\d+)", None),
    ("Pascal (threaded)", ["bindings/pascal/tavrix.pas"],
     {"TavrixMaxBlock": "block", "TavrixMaxData": "threaded data", "TavrixReceiveBytes": "threaded receive"},
     r"(?im)^\s*{name}\s*=\s*(\d+)\s*;", lambda text: pascal_view(text, set())),
    ("Pascal (TAVRIX_DIRECT)", ["bindings/pascal/tavrix.pas"],
     {"TavrixMaxBlock": "block", "TavrixMaxData": "direct data", "TavrixReceiveBytes": "direct receive"},
     r"(?im)^\s*{name}\s*=\s*(\d+)\s*;", lambda text: pascal_view(text, {"TAVRIX_DIRECT"})),
    ("VBA threaded", [VBA_FILES["threaded"]],
     {"TAVRIX_MAX_BLOCK": "block", "TAVRIX_MAX_DATA": "threaded data",
      "TAVRIX_RECEIVE_BYTES": "threaded receive"},
     r"(?im)^\s*(?:Public\s+|Private\s+)?Const\s+{name}\s+As\s+Long\s*=\s*(\d+)", None),
    ("VBA direct", [VBA_FILES["direct"]],
     {"TAVRIX_MAX_BLOCK": "block", "TAVRIX_MAX_DATA": "direct data",
      "TAVRIX_RECEIVE_BYTES": "direct receive"},
     r"(?im)^\s*(?:Public\s+|Private\s+)?Const\s+{name}\s+As\s+Long\s*=\s*(\d+)", None),
]


def read_constants(texts):
    """{name: value} of the integer constants of C++ headers, each defined as
    a number or a sum and difference of numbers and constants defined before."""
    values = {}
    for text in texts:
        text = re.sub(r"//[^\n]*", "", text)
        for name, expression in re.findall(
                r"\binline\s+constexpr\s+std::u?int\d+_t\s+(\w+)\s*=\s*([^;]+);", text):
            terms = re.findall(r"([+-]?)\s*(\w+)", expression)
            if re.sub(r"[\s+\-\w]", "", expression):
                continue  # not a plain sum: no limit is
            total = 0
            for sign, term in terms:
                value = int(term, 0) if term[0].isdigit() else values.get(term)
                if value is None:
                    break
                total += -value if sign == "-" else value
            else:
                values[name] = total
    return values


def pascal_view(text, defines):
    """The text of a Pascal unit the compiler reads with `defines` set:
    {$IFDEF}, {$IFNDEF}, {$ELSE} and {$ENDIF}, nested, also within a line."""
    kept, active = [], [True]
    pieces = re.split(r"(?i)\{\$(IFDEF|IFNDEF|ELSE|ENDIF)\s*(\w*)\s*\}", text)
    for at in range(0, len(pieces), 3):
        if all(active):
            kept.append(pieces[at])
        if at + 1 >= len(pieces):
            break
        word, name = pieces[at + 1].upper(), pieces[at + 2].upper()
        if word == "IFDEF":
            active.append(name in defines)
        elif word == "IFNDEF":
            active.append(name not in defines)
        elif word == "ELSE":
            active[-1] = not active[-1]
        elif len(active) > 1:
            active.pop()
        else:
            raise ValueError("{$ENDIF} without {$IFDEF}")
    return "".join(kept)


def run_limits(source_dir, read_file):
    """The faults of every kit's copies of the limits."""
    constants = read_constants(read_file(path) for path in CONSTANT_FILES)
    faults = []
    truth = {}
    for limit, constant in LIMITS.items():
        if constant not in constants:
            faults.append("%s: no constant %s" % (" and ".join(CONSTANT_FILES), constant))
        truth[limit] = constants.get(constant)
    for kit, patterns, names, pattern, view in COPIES:
        paths = sorted({os.path.relpath(path, source_dir) for each in patterns
                        for path in glob.glob(os.path.join(source_dir, each))})
        texts = []
        for path in paths:
            text = read_file(path)
            texts.append((path, view(text) if view else text))
        for name, limit in names.items():
            found = [(path, int(value)) for path, text in texts
                     for value in re.findall(pattern.format(name=name), text)]
            if not found:
                faults.append("%s: %s not found in %s" % (kit, name, ", ".join(patterns)))
            for path, value in found:
                if truth[limit] is not None and value != truth[limit]:
                    faults.append("%s: %s = %d in %s, the library's %s is %d" % (
                        kit, name, value, path, LIMITS[limit], truth[limit]))
    return faults


# --- Session build: every kit's declarations, records and constants --------

SESSION = ("session/tavrix-session.def", "include/tavrix_session.h")
SESSION_LIBRARY = "tavrix-session.dll"

PASCAL_SIZES = {"int32": 4, "uint32": 4, "longint": 4, "longword": 4, "integer": 4, "cardinal": 4,
                "pointer": 4, "pansichar": 4, "int64": 8, "uint64": 8, "double": 8}
PASCAL_ADDRESS_TYPES = {"ttavrixcallback"}  # a procedure's address


def pascal_param(group):
    """The Params of one `[var|const|out] a, b: Type` group."""
    match = re.match(r"(?i)^(var\s+|const\s+|out\s+)?([\w\s,]+):\s*(\w+)$", group.strip())
    if not match:
        raise ValueError("argument %r not understood" % group.strip())
    mode, names, kind = match.groups()
    names = [name.strip() for name in names.split(",")]
    if mode and mode.strip().lower() == "const":
        raise ValueError("argument %r: const may pass a value or an address; say which" % group.strip())
    kind = kind.lower()
    if mode:  # var, out: the address
        return [Param(name, 4, True) for name in names]
    if kind in PASCAL_ADDRESS_TYPES:
        return [Param(name, 4, True) for name in names]
    if kind.startswith("p") and kind not in PASCAL_SIZES or kind in ("pointer", "pansichar"):
        return [Param(name, 4, True) for name in names]
    if kind not in PASCAL_SIZES:
        raise ValueError("argument %r: unknown type %s" % (group.strip(), kind))
    return [Param(name, PASCAL_SIZES[kind], False) for name in names]


def read_pascal(text, where):
    """The external functions of a unit as a Win32 compiler reads it."""
    view = pascal_view(re.sub(r"(?s)\{[^$][^}]*\}", "", text), {"MSWINDOWS"})
    declarations = []
    pattern = (r"(?is)\b(function|procedure)\s+(\w+)\s*(?:\(([^)]*)\))?\s*(?::\s*(\w+))?\s*;"
               r"([^;]*;)?\s*external\s+\w+\s+name\s+'(\w+)'\s*;")
    for kind, name, params, result, convention, export in re.findall(pattern, view):
        if name != export:
            raise ValueError("%s is bound to %s" % (name, export))
        params = [param for group in params.split(";") if group.strip()
                  for param in pascal_param(group)]
        declaration = Declaration(name, params, kind.lower() == "function",
                                  "stdcall" in convention.lower(), where)
        if result:
            declaration.result_pointer = result.lower() == "pansichar"
        declarations.append(declaration)
    return declarations


def read_labview_session(text, where):
    at = text.index("## Session build")
    end = text.find("\n## ", at + 1)
    return list(labview_rows(text[at:end if end >= 0 else len(text)]).values())


def read_header_records(text):
    """{record name: [field names]} of the header's typedef structs."""
    records = {}
    for body, name in re.findall(r"typedef\s+struct\s+\w*\s*\{([^}]*)\}\s*(\w+)\s*;", text):
        body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
        records[name] = re.findall(r"\b(\w+)\s*;", body)
    return records


def read_header_constants(text):
    """{name: value} of the header's #define TAVRIX_ numbers."""
    return {name: int(value) for name, value in
            re.findall(r"(?m)^#define\s+(TAVRIX_\w+)\s+\(?(-?\d+)\)?", text)}


def pascal_records(text):
    return {name: re.findall(r"(?m)^\s*(\w+)\s*:", body) for name, body in
            re.findall(r"(?is)\b(\w+)\s*=\s*(?:packed\s+)?record\b(.*?)\bend\s*;",
                       re.sub(r"\{[^}]*\}", "", text))}


def vba_records(text):
    return {name: re.findall(r"(?im)^\s*(\w+)\s+As\s+\w+", body) for name, body in
            re.findall(r"(?ism)^\s*(?:Public\s+|Private\s+)?Type\s+(\w+)\s*$(.*?)^\s*End\s+Type",
                       re.sub(r"'[^\n]*", "", text), )}


CSHARP_SESSION = "bindings/dotnet/Tavrix.cs"
NODE_LOADING = "bindings/node/lib/loading.js"
NODE_RECORDS = "bindings/node/lib/records.js"
NODE_SIZES = {"int32_t": 4, "uint32_t": 4, "intptr_t": 4}


def read_csharp_session(text, where):
    return read_csharp(text, "session")


def csharp_records(text):
    return {name: re.findall(r"(?m)^\s*public\s+\w+\s+(\w+)\s*;", body) for name, body in
            re.findall(r"(?s)\bstruct\s+(\w+)\s*\{(.*?)\}", text)}


def node_param(text):
    if "*" in text:
        return Param(text, 4, True)
    kind = text.split()[0]
    if kind not in NODE_SIZES:
        raise ValueError("argument %r: unknown type %s" % (text, kind))
    return Param(text, NODE_SIZES[kind], False)


def read_node_session(text, where):
    """The session build's prototypes in prototypes() of loading.js, as the
    binding declares them to its foreign-function library on 32-bit Windows
    (where `cc` is __stdcall)."""
    at = text.find("if (build === 'session') {")
    if at < 0:
        raise ValueError("no session prototypes")
    end = text.index("};", at)
    declarations = []
    pattern = r"(\w+):\s*`([^`$]*?)\s*(\$\{cc\})?(\w+)\(([^)]*)\)`"
    for key, result, cc, name, params in re.findall(pattern, text[at:end]):
        if key != name:
            raise ValueError("%s is bound to %s" % (key, name))
        params = [node_param(p.strip()) for p in params.split(",") if p.strip() not in ("", "void")]
        declaration = Declaration(name, params, result.strip() != "void", bool(cc), where)
        declaration.result_pointer = "*" in result
        declarations.append(declaration)
    return declarations


def node_records(text):
    """TavrixOptions as records.js lays it out: size, then OPTION_FIELDS."""
    body = re.search(r"(?s)const OPTION_FIELDS = \[(.*?)\];", text)
    return {"OPTION_FIELDS": ["size"] + re.findall(r"\['(\w+)'", body.group(1))} if body else {}


# Each kit with the session calls: (kit, file, declarations, records by the
# header's name -> the kit's name, records reader, constants pattern, the
# file of its records when another than that of its declarations).
SESSION_KITS = [
    ("Pascal", "bindings/pascal/tavrix_session.pas", read_pascal,
     {"TavrixOptions": "TTavrixOptions", "TavrixPushed": "TTavrixPushed", "TavrixLink": "TTavrixLink"},
     pascal_records, r"(?im)^\s*(TAVRIX_\w+)\s*=\s*(-?\d+)\s*;", None),
    ("VBA", "bindings/vba/TavrixSession.bas",
     lambda text, where: read_vba(text, "session", SESSION_LIBRARY, where),
     {"TavrixOptions": "TavrixOptions", "TavrixPushed": "TavrixPushed", "TavrixLink": "TavrixLink"},
     vba_records, r"(?im)^\s*(?:Public\s+|Private\s+)?Const\s+(TAVRIX_\w+)\s+As\s+Long\s*=\s*(-?\d+)",
     None),
    ("LabVIEW", LABVIEW_PAGE, read_labview_session, {}, None, None, None),
    (".NET", CSHARP_SESSION, read_csharp_session,
     {"TavrixOptions": "TavrixOptions", "TavrixPushed": "TavrixPushed", "TavrixLink": "TavrixLink"},
     csharp_records, None, None),
    # The binding reads the pushed message and the link by offset; the
    # options are the record it fills field by field.
    ("Node.js", NODE_LOADING, read_node_session, {"TavrixOptions": "OPTION_FIELDS"},
     node_records, None, NODE_RECORDS),
    ("Python", PYTHON_CALLS, lambda text, where: read_python(text, "session", where),
     {"TavrixOptions": "Options", "TavrixPushed": "Pushed", "TavrixLink": "Link"},
     python_records, None, None),
]


def run_session(read_file):
    """The faults of every kit of SESSION_KITS."""
    def_file, header_file = SESSION
    exports = read_def(read_file(def_file))
    header_text = read_file(header_file)
    header = read_header(header_text)
    if sorted(exports) != sorted(header):
        return ["session: %s and %s disagree" % (def_file, header_file)]
    records = read_header_records(header_text)
    constants = read_header_constants(header_text)
    faults = []
    for kit, path, reader, record_names, records_of, constant_pattern, records_path in SESSION_KITS:
        text = read_file(path)
        try:
            declarations = reader(text, path)
        except ValueError as error:
            faults.append("session %s: %s: %s" % (kit, path, error))
            continue
        found = check(exports, header, declarations)
        for declaration in declarations:
            theirs = header.get(declaration.name)
            if theirs and declaration.result_pointer not in (None, theirs.result_pointer):
                found.append("%s %s: returns %s, the call returns %s" % (
                    path, declaration.name, *["a text's address" if pointer else "a number"
                                              for pointer in (declaration.result_pointer,
                                                              theirs.result_pointer)]))
        records_text = read_file(records_path) if records_path else text
        mine = records_of(records_text) if records_of else {}
        for c_name, kit_name in record_names.items():
            fields = [field.lower() for field in mine.get(kit_name, [])]
            if fields != [field.lower() for field in records[c_name]]:
                found.append("%s %s: fields %s, the header's %s has %s" % (
                    records_path or path, kit_name, ", ".join(mine.get(kit_name, [])) or "none", c_name,
                    ", ".join(records[c_name])))
        if constant_pattern:
            copied = dict(re.findall(constant_pattern, text))
            for name, value in constants.items():
                if name not in copied:
                    found.append("%s: %s not found" % (path, name))
                elif int(copied[name]) != value:
                    found.append("%s: %s = %s, the header's is %d" % (path, name, copied[name], value))
            found += ["%s: %s is not in %s" % (path, name, header_file)
                      for name in copied if name not in constants]
        faults += ["session %s: %s" % (kit, fault) for fault in found]
    return faults + run_results(read_file, header_text)


# --- Session build: the results and link states of every client kit ------

RESULTS_TABLE = "bindings/results.json"
RESULT_TEXTS = "session/exports_session.cpp"
PYTHON_SESSION = "bindings/python/tavrix/session.py"


def header_results(text):
    """{name: value} of the header's results: the negative TAVRIX_ numbers of
    its Results block."""
    block = re.search(r"(?s)/\* Results\. \*/(.*?)\n\s*\n", text)
    return {name: value for name, value in read_header_constants(block.group(1) if block else "").items()
            if value < 0}


def result_texts(text):
    """{name: text} that Tavrix_ResultText returns for each result."""
    body = re.search(r"(?s)Tavrix_ResultText\s*\([^)]*\)\s*\{(.*?)\n\}", text)
    return dict(re.findall(r'case\s+(TAVRIX_\w+):\s*return\s+"([^"]*)"\s*;', body.group(1) if body else ""))


def python_results(text):
    """({name: (value, error, opening error)}, {value: link state}) of
    session.py's RESULT_TABLE and LINK_STATES."""
    table = re.search(r"(?ms)^RESULT_TABLE = \[(.*?)^\]", text)
    links = re.search(r"(?ms)^LINK_STATES = \{(.*?)^\}", text)
    if not table or not links:
        raise ValueError("no RESULT_TABLE or LINK_STATES")
    rows = {name: (int(value), *[None if error == "None" else error for error in errors])
            for name, value, *errors in re.findall(
                r'\(\s*"(TAVRIX_\w+)",\s*(-?\d+),\s*(\w+),\s*(\w+)\s*\)', table.group(1))}
    return rows, {int(value): state for value, state in
                  re.findall(r'(\d+):\s*LinkState\("([^"]*)"\)', links.group(1))}


def node_results(text):
    """The same of records.js's RESULT_TABLE and LINK_STATES (by index)."""
    table = re.search(r"(?ms)^const RESULT_TABLE = \[(.*?)^\];", text)
    links = re.search(r"(?ms)^const LINK_STATES = (?:Object\.freeze\()?\[(.*?)^\]", text)
    if not table or not links:
        raise ValueError("no RESULT_TABLE or LINK_STATES")
    rows = {name: (int(value), *[None if error == "null" else error for error in errors])
            for name, value, *errors in re.findall(
                r"\[\s*'(TAVRIX_\w+)',\s*(-?\d+),\s*(?:errors\.)?(\w+),\s*(?:errors\.)?(\w+)\s*\]",
                table.group(1))}
    return rows, dict(enumerate(re.findall(r"'([^']*)'", re.sub(r"//[^\n]*", "", links.group(1)))))


def csharp_results(text):
    """The same of Tavrix.cs: the SessionResult constants (Timeout for
    TAVRIX_TIMEOUT), the exceptions of Session.ErrorOf and the LinkState
    enum."""
    constants = re.findall(r"public\s+const\s+int\s+(\w+)\s*=\s*(-?\d+)\s*;",
                           csharp_class_body(text, "SessionResult"))
    cases = dict(re.findall(r"case\s+SessionResult\.(\w+):\s*return\s+([^;]*);", text))
    rows = {}
    for name, value in constants:
        made = re.findall(r"\bnew\s+(\w+)\s*\(", cases.get(name, ""))
        if cases.get(name, "").strip().startswith("opening ?") and len(made) == 2:
            opening, error = made
        else:
            opening = error = made[0] if made else None
        rows["TAVRIX_" + re.sub(r"(?<!^)(?=[A-Z])", "_", name).upper()] = (int(value), error, opening)
    enum = re.search(r"\benum\s+LinkState\s*\{([^}]*)\}", text)
    if not enum:
        raise ValueError("no enum LinkState")
    return rows, {int(value): name for name, value in re.findall(r"(\w+)\s*=\s*(\d+)", enum.group(1))}


# Each client kit's copy of the table: (its key in results.json, kit, file,
# reader).
RESULT_KITS = [
    ("python", "Python", PYTHON_SESSION, python_results),
    ("node", "Node.js", NODE_RECORDS, node_results),
    ("dotnet", ".NET", CSHARP_SESSION, csharp_results),
]


def run_results(read_file, header_text):
    """The faults of results.json against the header and Tavrix_ResultText,
    and of every kit of RESULT_KITS against results.json."""
    import json
    try:
        table = json.loads(read_file(RESULTS_TABLE))
    except ValueError as error:
        return ["%s: %s" % (RESULTS_TABLE, error)]
    faults = []
    results = header_results(header_text)
    links = {name: value for name, value in read_header_constants(header_text).items()
             if name.startswith("TAVRIX_LINK_")}
    texts = result_texts(read_file(RESULT_TEXTS))
    listed = {row["name"]: row for row in table["results"]}
    for name, value in results.items():
        row = listed.get(name)
        if row is None:
            faults.append("%s: %s (%d) not listed" % (RESULTS_TABLE, name, value))
            continue
        if row["value"] != value:
            faults.append("%s: %s = %d, the header's is %d" % (RESULTS_TABLE, name, row["value"], value))
        if row["text"] != texts.get(name):
            faults.append("%s: %s: text %r, Tavrix_ResultText gives %r (%s)" % (
                RESULTS_TABLE, name, row["text"], texts.get(name), RESULT_TEXTS))
    faults += ["%s: %s is not a result of the header" % (RESULTS_TABLE, name)
               for name in listed if name not in results]
    faults += ["%s: %s has no text" % (RESULT_TEXTS, name) for name in results if name not in texts]
    states = {row["name"]: row for row in table["link_states"]}
    for name, value in links.items():
        if name not in states or states[name]["value"] != value:
            faults.append("%s: %s: %s, the header's is %d" % (
                RESULTS_TABLE, name, states[name]["value"] if name in states else "not listed", value))
    faults += ["%s: %s is not a link state of the header" % (RESULTS_TABLE, name)
               for name in states if name not in links]
    for key, kit, path, reader in RESULT_KITS:
        try:
            rows, kit_states = reader(read_file(path))
        except ValueError as error:
            faults.append("results %s: %s: %s" % (kit, path, error))
            continue
        for name, row in listed.items():
            expected = (row["value"], row["errors"][key], row.get("opening", row["errors"])[key])
            if rows.get(name) != expected:
                faults.append("results %s: %s: %s is %s, %s has value %d, error %s, opening %s" % (
                    kit, path, name, "not listed" if name not in rows else
                    "value %d, error %s, opening %s" % rows[name], RESULTS_TABLE, *expected))
        faults += ["results %s: %s: %s is not in %s" % (kit, path, name, RESULTS_TABLE)
                   for name in rows if name not in listed]
        wanted = {row["value"]: row[key] for row in table["link_states"]}
        if kit_states != wanted:
            faults.append("results %s: %s: link states %s, %s has %s" % (
                kit, path, kit_states, RESULTS_TABLE, wanted))
    return faults


READERS = {
    "csharp": (lambda source: "bindings/dotnet/Tavrix.cs", read_csharp),
    "python": (lambda build: PYTHON_CALLS, read_python),
    "vba": (lambda build: VBA_FILES[build], read_vba),
    "labview": (lambda build: LABVIEW_PAGE, read_labview),
}


def check(exports, header, declarations):
    """The faults found, as text; none when the declarations fit."""
    faults = []
    seen = {}
    for declaration in declarations:
        where = "%s %s" % (declaration.where, declaration.name)
        if declaration.name in seen:
            faults.append("%s: declared twice" % where)
        seen[declaration.name] = declaration
        if declaration.name not in exports:
            faults.append("%s: not exported by this build" % where)
            continue
        size = sum(p.size for p in declaration.params)
        if size != exports[declaration.name]:
            faults.append("%s: arguments take %d bytes, the DLL removes %d (@%d)"
                          % (where, size, exports[declaration.name], exports[declaration.name]))
        if not declaration.stdcall:
            faults.append("%s: not stdcall, ANSI and exactly spelled" % where)
        c = header[declaration.name]
        if declaration.returns_value != c.returns_value:
            faults.append("%s: %s a result, the call %s" % (
                where, "gives" if declaration.returns_value else "has no",
                "gives one" if c.returns_value else "gives none"))
        for index, (mine, theirs) in enumerate(zip(declaration.params, c.params)):
            if mine.pointer != theirs.pointer:
                faults.append("%s: argument %d (%s) passes %s, the call takes %s (%s)" % (
                    where, index + 1, mine.text, "an address" if mine.pointer else "a value",
                    "an address" if theirs.pointer else "a value", theirs.text))
    for name in exports:
        if name not in seen:
            faults.append("%s: no declaration" % name)
    return faults


def run(source_dir, kit, read_file=None):
    """The faults of one kit over both builds (of every kit, for limits)."""
    read_file = read_file or (lambda path: open(os.path.join(source_dir, path)).read())
    if kit == "limits":
        return run_limits(source_dir, read_file)
    if kit == "session":
        return run_session(read_file)
    file_of, reader = READERS[kit]
    faults = []
    for build, (def_file, header_file) in BUILDS.items():
        exports = read_def(read_file(def_file))
        header = read_header(read_file(header_file))
        if sorted(exports) != sorted(header):
            faults.append("%s: %s and %s disagree" % (build, def_file, header_file))
            continue
        try:
            declarations = reader(read_file(file_of(build)), build)
        except ValueError as error:
            faults.append("%s: %s" % (build, error))
            continue
        faults += ["%s: %s" % (build, fault) for fault in check(exports, header, declarations)]
    return faults


def main(arguments):
    if len(arguments) != 2 or arguments[1] not in list(READERS) + ["limits", "session"]:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    faults = run(arguments[0], arguments[1])
    for fault in faults:
        print(fault)
    if arguments[1] == "session":
        if not faults:
            print("the session declarations of %s fit the exports, records and constants"
                  % ", ".join(kit for kit, *_ in SESSION_KITS))
    elif not faults:
        print("every kit's limits equal the library's" if arguments[1] == "limits" else
              "%s declarations of both builds fit the exports" % arguments[1])
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
