"""Pascal: the external functions, records and constants of a unit, as a
Win32 compiler reads it."""
import re

from .model import Declaration, Param

# Bytes on the 32-bit stack of a value of each type.
PASCAL_SIZES = {"int32": 4, "uint32": 4, "longint": 4, "longword": 4, "integer": 4, "cardinal": 4,
                "pointer": 4, "pansichar": 4, "int64": 8, "uint64": 8, "double": 8}
PASCAL_ADDRESS_TYPES = {"ttavrixcallback"}  # a procedure's address
# Bytes of one item of each type, as a pointer or a var argument reaches it
# (NativeInt: pointer-sized, 4 on Win32).
PASCAL_ELEMENTS = {"byte": 1, "shortint": 1, "word": 2, "smallint": 2, "int32": 4, "uint32": 4,
                   "longint": 4, "longword": 4, "integer": 4, "cardinal": 4, "nativeint": 4,
                   "nativeuint": 4, "int64": 8, "uint64": 8, "double": 8}
# The system unit's pointer types.
PASCAL_POINTERS = {"pbyte": "byte", "pword": "word", "psmallint": "smallint", "pint32": "int32",
                   "puint32": "uint32", "plongint": "longint", "plongword": "longword",
                   "pinteger": "integer", "pcardinal": "cardinal", "pnativeint": "nativeint",
                   "pint64": "int64"}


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


def pascal_param(group, pointers):
    """The Params of one `[var|const|out] a, b: Type` group; `pointers` maps
    the unit's own pointer types to what they point at."""
    match = re.match(r"(?i)^(var\s+|const\s+|out\s+)?([\w\s,]+):\s*(\w+)$", group.strip())
    if not match:
        raise ValueError("argument %r not understood" % group.strip())
    mode, names, kind = match.groups()
    names = [name.strip() for name in names.split(",")]
    if mode and mode.strip().lower() == "const":
        raise ValueError("argument %r: const may pass a value or an address; say which" % group.strip())
    kind = kind.lower()
    if mode:  # var, out: the address
        return [Param(name, 4, True, PASCAL_ELEMENTS.get(kind)) for name in names]
    if kind in PASCAL_ADDRESS_TYPES:
        return [Param(name, 4, True) for name in names]
    if kind in pointers or kind.startswith("p") and kind not in PASCAL_SIZES or kind in ("pointer", "pansichar"):
        return [Param(name, 4, True, PASCAL_ELEMENTS.get(pointers.get(kind, ""))) for name in names]
    if kind not in PASCAL_SIZES:
        raise ValueError("argument %r: unknown type %s" % (group.strip(), kind))
    return [Param(name, PASCAL_SIZES[kind], False) for name in names]


def read_pascal(text, where):
    """The external functions of a unit as a Win32 compiler reads it."""
    view = pascal_view(re.sub(r"(?s)\{[^$][^}]*\}", "", text), {"MSWINDOWS"})
    pointers = dict(PASCAL_POINTERS)
    pointers.update((name.lower(), target.lower())
                    for name, target in re.findall(r"(?i)\b(\w+)\s*=\s*\^\s*(\w+)\s*;", view))
    declarations = []
    pattern = (r"(?is)\b(function|procedure)\s+(\w+)\s*(?:\(([^)]*)\))?\s*(?::\s*(\w+))?\s*;"
               r"([^;]*;)?\s*external\s+\w+\s+name\s+'(\w+)'\s*;")
    for kind, name, params, result, convention, export in re.findall(pattern, view):
        if name != export:
            raise ValueError("%s is bound to %s" % (name, export))
        params = [param for group in params.split(";") if group.strip()
                  for param in pascal_param(group, pointers)]
        declaration = Declaration(name, params, kind.lower() == "function",
                                  "stdcall" in convention.lower(), where)
        if result:
            declaration.result_pointer = result.lower() == "pansichar"
        declarations.append(declaration)
    return declarations


def pascal_records(text):
    return {name: re.findall(r"(?m)^\s*(\w+)\s*:", body) for name, body in
            re.findall(r"(?is)\b(\w+)\s*=\s*(?:packed\s+)?record\b(.*?)\bend\s*;",
                       re.sub(r"\{[^}]*\}", "", text))}
