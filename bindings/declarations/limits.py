"""Every kit's copies of the limits against the library's own constants."""
import glob
import os
import re

from .dotnet import csharp_class_body
from .library_constants import read_constants
from .pascal import pascal_view
from .vba import VBA_FILES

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
CSHARP_CONSTANT = r"\bconst\s+int\s+{name}\s*=\s*(\d+)"
PASCAL_CONSTANT = r"(?im)^\s*{name}\s*=\s*(\d+)\s*;"
VBA_CONSTANT = r"(?im)^\s*(?:Public\s+|Private\s+)?Const\s+{name}\s+As\s+Long\s*=\s*(\d+)"


def csharp_class(name):
    return lambda text: csharp_class_body(text, name)


# (kit, files (glob patterns), {name: limit}, pattern with {name}, how to view a file)
COPIES = [
    ("Python", ["bindings/python/tavrix/*.py"], PYTHON_NAMES, r"(?m)^{name}\s*=\s*(\d+)", None),
    ("Node.js", ["bindings/node/index.js", "bindings/node/lib/*.js"], PYTHON_NAMES,
     r"\bconst\s+{name}\s*=\s*(\d+)", None),
    ("Node.js types", ["bindings/node/index.d.ts"],
     {"MAX_BLOCK": "block", "THREADED_MAX_DATA": "threaded data", "DIRECT_MAX_DATA": "direct data"},
     r"\bexport\s+const\s+{name}\s*:\s*(\d+)", None),
    (".NET Client", ["bindings/dotnet/Tavrix.cs"], {"MaxBlock": "block"}, CSHARP_CONSTANT,
     csharp_class("Client")),
    (".NET ThreadedClient", ["bindings/dotnet/Tavrix.cs"],
     {"MaxData": "threaded data", "ReceiveBytes": "threaded receive"}, CSHARP_CONSTANT,
     csharp_class("ThreadedClient")),
    (".NET DirectClient", ["bindings/dotnet/Tavrix.cs"],
     {"MaxData": "direct data", "ReceiveBytes": "direct receive"}, CSHARP_CONSTANT,
     csharp_class("DirectClient")),
    (".NET Session", ["bindings/dotnet/Tavrix.cs"], {"MaxData": "direct data"}, CSHARP_CONSTANT,
     csharp_class("Session")),
    ("Python session", ["bindings/python/tavrix/session.py"], {"SESSION_MAX_DATA": "direct data"},
     r"(?m)^{name}\s*=\s*(\d+)", None),
    ("Pascal (threaded)", ["bindings/pascal/tavrix.pas"],
     {"TavrixMaxBlock": "block", "TavrixMaxData": "threaded data", "TavrixReceiveBytes": "threaded receive"},
     PASCAL_CONSTANT, lambda text: pascal_view(text, set())),
    ("Pascal (TAVRIX_DIRECT)", ["bindings/pascal/tavrix.pas"],
     {"TavrixMaxBlock": "block", "TavrixMaxData": "direct data", "TavrixReceiveBytes": "direct receive"},
     PASCAL_CONSTANT, lambda text: pascal_view(text, {"TAVRIX_DIRECT"})),
    ("VBA threaded", [VBA_FILES["threaded"]],
     {"TAVRIX_MAX_BLOCK": "block", "TAVRIX_MAX_DATA": "threaded data",
      "TAVRIX_RECEIVE_BYTES": "threaded receive"}, VBA_CONSTANT, None),
    ("VBA direct", [VBA_FILES["direct"]],
     {"TAVRIX_MAX_BLOCK": "block", "TAVRIX_MAX_DATA": "direct data",
      "TAVRIX_RECEIVE_BYTES": "direct receive"}, VBA_CONSTANT, None),
]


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
