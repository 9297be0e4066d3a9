#!/usr/bin/env python3
"""Checks a host kit's declarations of the calls against the DLL's exports.

For each build, every export of its .def file (Name = Name@N, N the bytes of
arguments a 32-bit stdcall caller pushes) must be declared once in the kit,
no call more, with arguments that take exactly N bytes on 32-bit Windows,
each passed as the header declares it (a pointer for a pointer, a 32-bit value
for a 32-bit value), the result as the header's (none for void), and stdcall.

    check_declarations.py SOURCE_DIR csharp|vba|labview
"""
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

CSHARP_CLASSES = {"threaded": "ThreadedNative", "direct": "DirectNative"}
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
        if result not in ("int", "void"):
            raise ValueError("%s returns %s: int or void" % (name, result))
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
    """The faults of one kit over both builds."""
    read_file = read_file or (lambda path: open("%s/%s" % (source_dir, path)).read())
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
    if len(arguments) != 2 or arguments[1] not in READERS:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    faults = run(arguments[0], arguments[1])
    for fault in faults:
        print(fault)
    if not faults:
        print("%s declarations of both builds fit the exports" % arguments[1])
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
