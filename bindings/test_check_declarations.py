"""The declaration check against the kits as they are, and against each kit
with one fault a host author makes put in: each must be found.

    SOURCE_DIR=<project source> python3 -m unittest test_check_declarations
"""
import os
import unittest

import check_declarations

SOURCE = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), os.pardir))
CSHARP = "bindings/dotnet/Tavrix.cs"
VBA_THREADED = "bindings/vba/TavrixThreaded.bas"
VBA_DIRECT = "bindings/vba/TavrixDirect.bas"
LABVIEW = "bindings/labview/README.md"
PASCAL_SESSION = "bindings/pascal/tavrix_session.pas"
VBA_SESSION = "bindings/vba/TavrixSession.bas"
NODE_LOADING = "bindings/node/lib/loading.js"
NODE_RECORDS = "bindings/node/lib/records.js"
PYTHON = "bindings/python/tavrix/calls.py"

# (kit, file, text as it is, text with the fault, call the fault must be found at)
FAULTS = [
    ("csharp", CSHARP, "int peerPort", "long peerPort", "Mem_Connect"),
    ("csharp", CSHARP, "ref byte area", "byte area", "Mem_Receive"),
    ("csharp", CSHARP, "static extern void Mem_Close", "static extern int Mem_Close", "Mem_Close"),
    ("csharp", CSHARP, "public static extern void Mem_Close();", "", "Mem_Close"),
    ("csharp", CSHARP, "CallingConvention = CallingConvention.StdCall, ", "", "Mem_Connect"),
    ("csharp", CSHARP, "Mem_Read(int area, int address, int length, byte[] destination)",
     "Mem_Read(int area, int address, byte[] destination)", "Mem_Read"),
    ("vba", VBA_THREADED, "(ByVal registration As Long)", "(registration As Long)", "Mem_Reg"),
    ("vba", VBA_THREADED, "ByVal length As Long) As Long", "ByVal length As Double) As Long",
     "Mem_TransData"),
    ("vba", VBA_THREADED, 'Declare Sub Mem_Close Lib "tavrix.dll" ()',
     'Declare Function Mem_Close Lib "tavrix.dll" () As Long', "Mem_Close"),
    ("vba", VBA_DIRECT, "ByRef address As Long", "ByVal address As Long", "Mem_Receive"),
    ("vba", VBA_DIRECT, 'Declare Function Mem_Reg Lib "tavrix.dll"',
     'Declare Function Mem_Reg Lib "tavrix.dll" Alias "Mem_Close"', "Mem_Close"),
    ("labview", LABVIEW, "| | `peerPort` | Numeric, Signed 32-bit Integer |",
     "| | `peerPort` | Numeric, Signed 64-bit Integer |", "Mem_Connect"),
    ("labview", LABVIEW, "| | `source` | Array, U8, 1D | *Array Data Pointer*",
     "| | `source` | Array, U8, 1D | *Value*", "Mem_Write"),
    ("labview", LABVIEW, "| `Mem_Receive` | `area` | Numeric, Unsigned 8-bit Integer | *Pointer to Value* |",
     "| `Mem_Receive` | `area` | Numeric, Unsigned 8-bit Integer | *Value* |", "Mem_Receive"),
    ("labview", LABVIEW, "| `Mem_Close` | \u2014 | return type *Void* | \u2014 |\n", "", "Mem_Close"),
    ("labview", LABVIEW, "return type *Void*", "", "Mem_Close"),
    # limits: a kit's copy off by one, and the library's own limit moved
    ("limits", "bindings/python/tavrix/client.py", "THREADED_MAX_DATA = 7996",
     "THREADED_MAX_DATA = 7997", "Python: THREADED_MAX_DATA"),
    ("limits", "bindings/node/lib/limits.js", "const MAX_BLOCK = 7992", "const MAX_BLOCK = 7993",
     "Node.js: MAX_BLOCK"),
    ("limits", "bindings/node/index.d.ts", "DIRECT_MAX_DATA: 7997", "DIRECT_MAX_DATA: 7996",
     "Node.js types: DIRECT_MAX_DATA"),
    ("limits", CSHARP, "MaxData = 7997", "MaxData = 7996", ".NET DirectClient: MaxData"),
    ("limits", "bindings/pascal/tavrix.pas", "TavrixReceiveBytes = 7999", "TavrixReceiveBytes = 7997",
     "Pascal (threaded): TavrixReceiveBytes"),
    ("limits", VBA_DIRECT, "TAVRIX_MAX_DATA As Long = 7997", "TAVRIX_MAX_DATA As Long = 7996",
     "VBA direct: TAVRIX_MAX_DATA"),
    ("limits", "link/wire.h", "MAX_DATAGRAM = 8000", "MAX_DATAGRAM = 8001", "VBA threaded: TAVRIX_MAX_BLOCK"),
    ("limits", "threaded/client_state.h", "MAX_TRANS_DATA = 7996", "MAX_TRANS_DATA = 7995",
     ".NET ThreadedClient: MaxData"),
    ("limits", "threaded/ring.h", "MAX_RECEIVE_BYTES = MAX_DATAGRAM - 1",
     "MAX_RECEIVE_BYTES = MAX_DATAGRAM - 2", "Python: THREADED_RECEIVE_BYTES"),
    # session: each kit's declarations, records and constants, and the
    # library's own .def and header moved
    ("session", PASCAL_SESSION, "function Tavrix_Close(session: Int32)",
     "function Tavrix_Close(session: Int64)", "Pascal: bindings/pascal/tavrix_session.pas Tavrix_Close"),
    ("session", PASCAL_SESSION, "{$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external TavrixSessionLibrary name 'Tavrix_Read'",
     "cdecl; external TavrixSessionLibrary name 'Tavrix_Read'", "Pascal: bindings/pascal/tavrix_session.pas Tavrix_Read: not stdcall"),
    ("session", PASCAL_SESSION, "message: PTavrixPushed", "message: Int32", "Tavrix_Receive: argument 2"),
    ("session", PASCAL_SESSION, "callback: TTavrixCallback", "callback: Int32", "Tavrix_SetCallback: argument 2"),
    ("session", PASCAL_SESSION, "function Tavrix_ResultText(result: Int32): PAnsiChar",
     "function Tavrix_ResultText(result: Int32): Int32", "Tavrix_ResultText: returns a number"),
    ("session", PASCAL_SESSION, "    Kind: Int32; ", "    Dropped2: Int32; ", "TTavrixPushed: fields"),
    ("session", PASCAL_SESSION, "TAVRIX_BUSY = -2;", "TAVRIX_BUSY = -3;", "Pascal: bindings/pascal/tavrix_session.pas: TAVRIX_BUSY"),
    ("session", VBA_SESSION, "ByRef link As TavrixLink", "ByVal link As Long", "VBA: bindings/vba/TavrixSession.bas Tavrix_Link"),
    ("session", VBA_SESSION, 'Public Declare Function Tavrix_LocalPort Lib "tavrix-session.dll"',
     'Private Declare Function LocalPort Lib "kernel32"', "VBA: Tavrix_LocalPort: no declaration"),
    ("session", VBA_SESSION, "ByRef context As Any", "ByVal context As Long", "VBA: bindings/vba/TavrixSession.bas Tavrix_SetCallback"),
    ("session", VBA_SESSION, "    MsSinceHeard As Long", "    ' MsSinceHeard As Long", "VBA: bindings/vba/TavrixSession.bas TavrixLink: fields"),
    ("session", VBA_SESSION, "TAVRIX_MAX_PAYLOAD As Long = 7997", "TAVRIX_MAX_PAYLOAD As Long = 7996",
     "VBA: bindings/vba/TavrixSession.bas: TAVRIX_MAX_PAYLOAD"),
    ("session", LABVIEW, "| | `handle` | Numeric, Signed Pointer-sized Integer | *Pointer to Value* |\n", "",
     "LabVIEW: bindings/labview/README.md Tavrix_WaitHandle"),
    ("session", LABVIEW, "| | `address` | Numeric, Unsigned 32-bit Integer | *Value* |",
     "| | `address` | Numeric, Unsigned 32-bit Integer | *Pointer to Value* |", "LabVIEW: bindings/labview/README.md Tavrix_Read"),
    ("session", CSHARP, "Tavrix_Send(int session, byte[] data, int length)",
     "Tavrix_Send(int session, byte[] data, long length)", ".NET: SessionNative Tavrix_Send"),
    ("session", CSHARP, "Tavrix_Link(int session, ref TavrixLink link)",
     "Tavrix_Link(int session, TavrixLink link)", "argument 'TavrixLink link': unknown type"),
    ("session", CSHARP, "        public int MsSinceHeard;\n", "", ".NET: bindings/dotnet/Tavrix.cs TavrixLink: fields"),
    ("session", NODE_LOADING, "Tavrix_LocalPort(int32_t session)`", "Tavrix_LocalPort(int32_t session, int32_t port)`",
     "Node.js: bindings/node/lib/loading.js Tavrix_LocalPort"),
    ("session", NODE_LOADING, "int32_t ${cc}Tavrix_Close(", "int32_t Tavrix_Close(",
     "Node.js: bindings/node/lib/loading.js Tavrix_Close: not stdcall"),
    ("session", NODE_LOADING, "intptr_t *handle", "intptr_t handle", "Node.js: bindings/node/lib/loading.js Tavrix_WaitHandle"),
    ("session", NODE_RECORDS, "  ['sends', 0, 0x7fffffff],\n", "", "Node.js: bindings/node/lib/records.js OPTION_FIELDS: fields"),
    ("python", PYTHON, '"Mem_Reg": (_I32, [_I32]),', '"Mem_Reg": (_I32, [ctypes.c_int64]),', "Mem_Reg"),
    ("python", PYTHON, '"Mem_Close": (None, []),', '"Mem_Close": (_I32, []),', "Mem_Close"),
    ("python", PYTHON, "[ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(ctypes.c_uint32),",
     "[ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint32,", "direct: bindings/python/tavrix/calls.py Mem_Receive"),
    ("session", PYTHON, "ctypes.POINTER(Link)]", "Link]", "Python: bindings/python/tavrix/calls.py Tavrix_Link"),
    ("session", PYTHON, '"Tavrix_ResultText": (ctypes.c_char_p, [_I32]),', '"Tavrix_ResultText": (_I32, [_I32]),',
     "Python: bindings/python/tavrix/calls.py Tavrix_ResultText: returns a number"),
    ("session", PYTHON, '("length", _I32), ("dropped", _I32)', '("dropped", _I32), ("length", _I32)',
     "Python: bindings/python/tavrix/calls.py Pushed: fields"),
    ("session", "session/tavrix-session.def", "Tavrix_Send = Tavrix_Send@12", "Tavrix_Send = Tavrix_Send@16",
     "Pascal: bindings/pascal/tavrix_session.pas Tavrix_Send"),
    ("session", "include/tavrix_session.h", "#define TAVRIX_SESSION_SLOTS 16", "#define TAVRIX_SESSION_SLOTS 32",
     "VBA: bindings/vba/TavrixSession.bas: TAVRIX_SESSION_SLOTS"),
    ("session", "include/tavrix_session.h", "int32_t dropNewest;", "int32_t dropNewest;\n    int32_t spare;",
     "Pascal: bindings/pascal/tavrix_session.pas TTavrixOptions: fields"),
]

PYTHON_SESSION = "bindings/python/tavrix/session.py"
RESULTS = "bindings/results.json"

# Two texts of one file swapped, each a result or link state traded for
# another: (file, one text, the other, where the fault must be reported)
SWAPS = [
    (PYTHON_SESSION, '"TAVRIX_SOCKET_FAILED", -5', '"TAVRIX_NO_RESOURCES", -7', "results Python"),
    (PYTHON_SESSION, "-5, SendFailed", "-7, ConnectFailed", "results Python"),
    (PYTHON_SESSION, "NoAnswer, NoAnswer", "Busy, Busy", "results Python"),
    (PYTHON_SESSION, 'LinkState("answering")', 'LinkState("not-answering")', "results Python"),
    (NODE_RECORDS, "'TAVRIX_SOCKET_FAILED', -5", "'TAVRIX_NO_RESOURCES', -7", "results Node.js"),
    (NODE_RECORDS, "-5, errors.SendFailedError", "-7, errors.ConnectFailedError", "results Node.js"),
    (NODE_RECORDS, "errors.ClosedError, errors.ClosedError", "errors.BusyError, errors.BusyError",
     "results Node.js"),
    (NODE_RECORDS, "'nothing-heard', //", "'answering', //", "results Node.js"),
    (CSHARP, "= -5;", "= -7;", "results .NET"),
    (CSHARP, "return new NoAnswerException", "return new BusyException", "results .NET"),
    (CSHARP, " Answering = ", " NotAnswering = ", "results .NET"),
    (RESULTS, '"value": -5', '"value": -7', RESULTS),
    (RESULTS, '"text": "socket failed"', '"text": "nothing waiting"', RESULTS),
    (RESULTS, '"python": "NoAnswer"', '"python": "Busy"', "results Python"),
    ("include/tavrix_session.h", "(-5)", "(-7)", RESULTS),
    ("include/tavrix_session.h", "ANSWERING 1\n", "ANSWERING 2\n", RESULTS),
    ("session/exports_session.cpp", '"socket failed"', '"nothing waiting"', RESULTS),
]


def swapper(path, one, other):
    """A reader with two texts of `path` swapped."""
    def read(name):
        with open(os.path.join(SOURCE, name)) as handle:
            text = handle.read()
        if name == path:
            for part in (one, other):
                if text.count(part) != 1:
                    raise AssertionError("%s holds %r %d times" % (path, part, text.count(part)))
            text = text.replace(one, "\0").replace(other, one).replace("\0", other)
        return text
    return read


def reader(changed_file=None, before=None, after=None):
    def read(path):
        with open(os.path.join(SOURCE, path)) as handle:
            text = handle.read()
        if path == changed_file:
            if before not in text:
                raise AssertionError("%s no longer holds %r" % (path, before))
            text = text.replace(before, after, 1)
        return text
    return read


class DeclarationCheck(unittest.TestCase):
    def test_the_kits_fit_the_exports(self):
        for kit in ("csharp", "vba", "labview", "python", "limits", "session"):
            with self.subTest(kit):
                self.assertEqual(check_declarations.run(SOURCE, kit, reader()), [])

    def test_each_fault_is_found_at_its_call(self):
        for kit, path, before, after, call in FAULTS:
            with self.subTest("%s: %s -> %s" % (kit, before, after)):
                faults = check_declarations.run(SOURCE, kit, reader(path, before, after))
                self.assertTrue(any(call in fault for fault in faults), faults)

    def test_two_results_or_link_states_swapped_anywhere_are_found(self):
        for path, one, other, where in SWAPS:
            with self.subTest("%s: %s <-> %s" % (path, one, other)):
                faults = check_declarations.run(SOURCE, "session", swapper(path, one, other))
                self.assertTrue(any(where in fault for fault in faults), faults)

if __name__ == "__main__":
    unittest.main()
