"""C#: the DllImport methods of Tavrix.cs (classes ThreadedNative,
DirectNative and SessionNative), its records and its table of results."""
import re

from .model import Declaration, Param

CSHARP_FILE = "bindings/dotnet/Tavrix.cs"
CSHARP_CLASSES = {"threaded": "ThreadedNative", "direct": "DirectNative", "session": "SessionNative"}
# Bytes of an argument passed by value on the 32-bit stack.
CSHARP_SIZES = {
    "int": 4, "uint": 4, "short": 4, "ushort": 4, "byte": 4, "sbyte": 4, "bool": 4, "char": 4,
    "float": 4, "IntPtr": 4, "UIntPtr": 4, "string": 4, "StringBuilder": 4,
    "long": 8, "ulong": 8, "double": 8,
}
CSHARP_POINTERS = {"IntPtr", "UIntPtr", "string", "StringBuilder"}
# Bytes of each item of an array or of a ref, out or in argument.
CSHARP_ELEMENTS = {"int": 4, "uint": 4, "short": 2, "ushort": 2, "byte": 1, "sbyte": 1,
                   "long": 8, "ulong": 8, "float": 4, "double": 8, "IntPtr": 4, "UIntPtr": 4}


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
    if kind.endswith("[]") or kind.endswith("*"):
        return Param(text, 4, True, CSHARP_ELEMENTS.get(kind.rstrip("[]*")))
    if by_reference:
        return Param(text, 4, True, CSHARP_ELEMENTS.get(kind))
    if kind not in CSHARP_SIZES:
        raise ValueError("argument %r: unknown type %s" % (text, kind))
    return Param(text, CSHARP_SIZES[kind], kind in CSHARP_POINTERS)


def read_csharp(text, build):
    body = csharp_class_body(text, CSHARP_CLASSES[build])
    declarations = []
    pattern = (r"\[DllImport\(([^\]]*)\)\]\s*(?:public|internal|private)?\s*static\s+extern\s+"
               r"(\w+)\s+(\w+)\s*\(([^)]*)\)")
    for attribute, result, name, params in re.findall(pattern, body):
        stdcall = ("CallingConvention.StdCall" in attribute and "CharSet.Ansi" in attribute
                   and re.search(r"ExactSpelling\s*=\s*true", attribute) is not None)
        if result not in ("int", "void", "IntPtr"):
            raise ValueError("%s returns %s: int, IntPtr or void" % (name, result))
        params = [csharp_param(p.strip()) for p in params.split(",") if p.strip()]
        declarations.append(Declaration(name, params, result != "void", stdcall,
                                        CSHARP_CLASSES[build]))
    return declarations


def read_csharp_session(text, where):
    return read_csharp(text, "session")


def csharp_records(text):
    return {name: re.findall(r"(?m)^\s*public\s+\w+\s+(\w+)\s*;", body) for name, body in
            re.findall(r"(?s)\bstruct\s+(\w+)\s*\{(.*?)\}", text)}


def csharp_results(text):
    """({name: (value, error, opening error)}, {value: link state}) of
    Tavrix.cs: the SessionResult constants (Timeout for TAVRIX_TIMEOUT), the
    exceptions of Session.ErrorOf and the LinkState enum."""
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
