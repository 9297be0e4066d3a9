"""VBA: the Declare statements, Types and constants of a module (.bas)."""
import re

from .model import Declaration, Param

VBA_FILES = {"threaded": "bindings/vba/TavrixThreaded.bas", "direct": "bindings/vba/TavrixDirect.bas",
             "session": "bindings/vba/TavrixSession.bas"}
VBA_LIBRARIES = {"threaded": "tavrix.dll", "direct": "tavrix.dll", "session": "tavrix-session.dll"}
# Bytes on the 32-bit stack of a ByVal argument of each type.
VBA_SIZES = {"long": 4, "integer": 4, "byte": 4, "boolean": 4, "single": 4, "string": 4,
             "longptr": 4, "double": 8, "currency": 8, "date": 8, "longlong": 8, "variant": 16}
# Bytes of the item a ByRef argument of each type passes the address of
# (an array is passed by its first element, so this is each element's).
VBA_ELEMENTS = {"long": 4, "integer": 2, "byte": 1, "boolean": 2, "single": 4, "longptr": 4,
                "double": 8, "currency": 8, "date": 8, "longlong": 8}


def vba_param(text):
    match = re.match(r"(?i)^(?:Optional\s+)?(ByVal\s+|ByRef\s+)?(\w+)(\(\))?(?:\s+As\s+(\w+))?$", text)
    if not match:
        raise ValueError("argument %r not understood" % text)
    passing, _, array, kind = match.groups()
    kind = (kind or "Variant").lower()
    by_value = passing is not None and passing.strip().lower() == "byval"
    if array:
        return Param(text, 4, True)  # a SAFEARRAY, never what a C call takes
    if not by_value:
        return Param(text, 4, True, VBA_ELEMENTS.get(kind))  # ByRef, the default: the address
    if kind not in VBA_SIZES:
        raise ValueError("argument %r: unknown type" % text)
    return Param(text, VBA_SIZES[kind], kind == "string")


def thirty_two_bit(text):
    """The module as 32-bit VBA compiles it: without its branches for 64-bit
    Office (#If Win64 Then to its #End If, #If Not Win64 Then's #Else)."""
    text = re.sub(r"(?ms)^#If Win64 Then\r?\n.*?^#End If\r?\n", "", text)
    return re.sub(r"(?ms)^(#If Not Win64 Then\r?\n.*?)^#Else\r?\n.*?^#End If\r?\n", r"\1", text)


def read_vba(text, build, library_name=None, where=None):
    text = re.sub(r" _\r?\n\s*", " ", thirty_two_bit(text))  # line continuations
    library_name = library_name or VBA_LIBRARIES[build]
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


def read_vba_session(text, where):
    return read_vba(text, "session", where=where)


def vba_records(text):
    return {name: re.findall(r"(?im)^\s*(\w+)\s+As\s+\w+", body) for name, body in
            re.findall(r"(?ism)^\s*(?:Public\s+|Private\s+)?Type\s+(\w+)\s*$(.*?)^\s*End\s+Type",
                       re.sub(r"'[^\n]*", "", text))}
