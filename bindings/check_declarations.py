#!/usr/bin/env python3
"""Checks the host kits' copies of the library's interface.

csharp, vba, labview: for each build, every export of its .def file (Name =
Name@N, N the bytes of arguments a 32-bit stdcall caller pushes) must be
declared once in the kit, no call more, with arguments that take exactly N
bytes on 32-bit Windows, each passed as the header declares it (a pointer for
a pointer, a 32-bit value for a 32-bit value), the result as the header's
(none for void), and stdcall.

limits: every kit's copies of the limits (the largest block, the largest data
message of each build, the room each build's Mem_Receive needs) must equal
the library's own constants, read from link/wire.h, threaded/client_state.h and
threaded/ring.h.

    check_declarations.py SOURCE_DIR csharp|vba|labview|limits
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
    pattern = r"TAVRIX_API\s+(int32_t|void)\s+TAVRIX_CALL\s+(\w+)\s*\(([^)]*)\)"
    for result, name, params in re.findall(pattern, text):
        params = [p.strip() for p in params.split(",") if p.strip() not in ("", "void")]
        calls[name] = Declaration(name, [Param(p, 4, "*" in p) for p in params], result != "void")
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


def read_vba(text, build):
    text = re.sub(r" _\r?\n\s*", " ", text)  # line continuations
    declarations = []
    pattern = (r"(?im)^\s*(?:Public\s+|Private\s+)?Declare\s+(?:PtrSafe\s+)?(Function|Sub)\s+(\w+)\s+"
               r"Lib\s+\"([^\"]+)\"(?:\s+Alias\s+\"(\w+)\")?\s*\(([^)]*)\)\s*(?:As\s+(\w+))?")
    for kind, name, library, alias, params, result in re.findall(pattern, text):
        if library.lower() != "tavrix.dll":
            continue
        if kind.lower() == "function" and (result or "").lower() != "long":
            raise ValueError("%s returns %s: As Long" % (name, result or "Variant"))
        params = [vba_param(p.strip()) for p in params.split(",") if p.strip()]
        declarations.append(Declaration(alias or name, params, kind.lower() == "function",
                                        True, VBA_FILES[build]))
    return declarations


# --- LabVIEW: the Call Library Function Node tables of the LabVIEW page -----

LABVIEW_PAGE = "bindings/labview/README.md"


def labview_rows(section):
    """{name: Declaration} of one table: a row naming a call starts it, rows
    with an empty first column add its parameters."""
    calls = {}
    current = None
    pattern = r"^\|\s*(?:`(Mem_\w+)`)?\s*\|([^|]*)\|([^|]*)\|([^|]*)\|\s*$"
    for name, parameter, kind, passing in re.findall(pattern, section, re.M):
        if name:
            current = calls[name] = Declaration(name, [], True, True, LABVIEW_PAGE)
        if current is None:
            continue
        if "Void" in kind:
            current.returns_value = False
        if parameter.strip() in ("", "\u2014", "-"):
            continue
        pointer = "Pointer" in passing
        if not pointer and "*Value*" not in passing:
            raise ValueError("%s %s: passed neither by value nor as a pointer" % (current.name, parameter.strip()))
        size = 8 if "64-bit" in kind and not pointer else 4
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
    """The lines of a Pascal unit the compiler reads with `defines` set:
    {$IFDEF}, {$IFNDEF}, {$ELSE} and {$ENDIF}, nested."""
    kept, active = [], [True]
    for line in text.splitlines():
        directive = re.match(r"(?i)\s*\{\$(IFDEF|IFNDEF|ELSE|ENDIF)\s*(\w*)\s*\}", line)
        if not directive:
            if all(active):
                kept.append(line)
            continue
        word, name = directive.group(1).upper(), directive.group(2).upper()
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
    return "\n".join(kept)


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


READERS = {
    "csharp": (lambda source: "bindings/dotnet/Tavrix.cs", read_csharp),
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
    if len(arguments) != 2 or arguments[1] not in list(READERS) + ["limits"]:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    faults = run(arguments[0], arguments[1])
    for fault in faults:
        print(fault)
    if not faults:
        print("every kit's limits equal the library's" if arguments[1] == "limits" else
              "%s declarations of both builds fit the exports" % arguments[1])
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
