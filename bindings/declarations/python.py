"""Python: the ctypes tables and records of bindings/python/tavrix/calls.py,
and the table of results of bindings/python/tavrix/session.py."""
import ctypes
import re

from .model import Declaration, Param

PYTHON_CALLS = "bindings/python/tavrix/calls.py"
PYTHON_SESSION = "bindings/python/tavrix/session.py"
PYTHON_TABLES = {"threaded": "THREADED", "direct": "DIRECT", "session": "SESSION"}


def python_namespace(text):
    """The names calls.py defines: it holds only ctypes types and tables."""
    namespace = {}
    exec(compile(text, PYTHON_CALLS, "exec"), namespace)
    return namespace


def python_element(kind):
    """The bytes of what a ctypes pointer type points at on 32-bit Windows;
    None for a record or anything else."""
    if kind in (ctypes.c_ssize_t, ctypes.c_size_t, ctypes.c_void_p):
        return 4  # pointer-sized
    if issubclass(kind, ctypes._SimpleCData):
        return ctypes.sizeof(kind)
    return None


def python_param(kind):
    """A ctypes argument type as a 32-bit stdcall caller pushes it."""
    name = getattr(kind, "__name__", repr(kind))
    if kind in (ctypes.c_char_p, ctypes.c_void_p, ctypes.c_wchar_p) or issubclass(kind, ctypes._CFuncPtr):
        return Param(name, 4, True)
    if issubclass(kind, (ctypes._Pointer, ctypes.Array)):  # an array type passes its address
        return Param(name, 4, True, python_element(kind._type_))
    if issubclass(kind, ctypes._SimpleCData) and ctypes.sizeof(kind) in (1, 2, 4):
        return Param(name, 4, False)
    return Param(name, ctypes.sizeof(kind), False)


def read_python(text, build, where=PYTHON_CALLS):
    """The calls of one build's table. ctypes calls every function of the
    WinDLL that loading.py opens on Windows as stdcall."""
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


def read_python_session(text, where):
    return read_python(text, "session", where)


def python_records(text):
    return {name: [field[0] for field in value._fields_]
            for name, value in python_namespace(text).items()
            if isinstance(value, type) and issubclass(value, ctypes.Structure)}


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
