"""The declaration check against the kits as they are, and against each kit
with one fault a host author makes put in: each must be found.

    SOURCE_DIR=<project source> python3 -m unittest test_check_declarations
"""
import os
import unittest

import check_declarations
from declarations.c_header import read_header
from declarations.calls import check
from declarations.def_file import read_def
from declarations.dotnet import read_csharp
from declarations.node import read_node_session
from declarations.python import read_python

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
SESSION_DEF = "session/tavrix-session.def"
SESSION_HEADER = "include/tavrix_session.h"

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
    # the log, checked where a client kit declares it
    ("session", PYTHON, '"Tavrix_SetLog": (_I32, [_I32, _I32, LOG_CALLBACK, _VOID]),',
     '"Tavrix_SetLog": (_I32, [_I32, _I32, LOG_CALLBACK]),',
     "Python: bindings/python/tavrix/calls.py Tavrix_SetLog: 3 arguments, the call takes 4"),
    ("session", PYTHON, '"Tavrix_SetLog": (_I32, [_I32, _I32, LOG_CALLBACK, _VOID]),',
     '"Tavrix_SetLog": (_I32, [_I32, _I32, _I32, _VOID]),',
     "Python: bindings/python/tavrix/calls.py Tavrix_SetLog: argument 3 (c_int) passes a value"),
    ("session", NODE_LOADING, "int32_t ${cc}Tavrix_SetLog(", "int32_t Tavrix_SetLog(",
     "Node.js: bindings/node/lib/loading.js Tavrix_SetLog: not stdcall"),
    ("session", NODE_LOADING, "int32_t level, TavrixLogCallback *log", "int32_t *level, TavrixLogCallback *log",
     "Node.js: bindings/node/lib/loading.js Tavrix_SetLog: argument 2 (int32_t *level) passes an address"),
    ("session", "session/tavrix-session.def", "Tavrix_Send = Tavrix_Send@12", "Tavrix_Send = Tavrix_Send@16",
     "Pascal: bindings/pascal/tavrix_session.pas Tavrix_Send"),
    ("session", "include/tavrix_session.h", "#define TAVRIX_SESSION_SLOTS 16", "#define TAVRIX_SESSION_SLOTS 32",
     "VBA: bindings/vba/TavrixSession.bas: TAVRIX_SESSION_SLOTS"),
    ("session", "include/tavrix_session.h", "int32_t dropNewest;", "int32_t dropNewest;\n    int32_t spare;",
     "Pascal: bindings/pascal/tavrix_session.pas TTavrixOptions: fields"),
    # the batches, the window and the new result in the declaration kits
    ("session", PASCAL_SESSION, "areas: PTavrixInt32; addresses: PTavrixAddress;",
     "areas: PTavrixInt32; addresses: PByte;", "Tavrix_ReadBatch: argument 4 (addresses) points at items of 1 bytes"),
    ("session", PASCAL_SESSION, "bufferBytes: Int32; results: PTavrixInt32;", "results: PTavrixInt32;",
     "Tavrix_ReadBatch: 8 arguments, the call takes 9"),
    ("session", PASCAL_SESSION, "    Window: Int32; ", "    Spare: Int32; ", "TTavrixOptions: fields"),
    ("session", PASCAL_SESSION, "TAVRIX_CANCELLED = -8;", "TAVRIX_CANCELLED = -9;",
     "Pascal: bindings/pascal/tavrix_session.pas: TAVRIX_CANCELLED = -9"),
    ("session", PASCAL_SESSION, "TAVRIX_MAX_BATCH = 65536;", "", "Pascal: bindings/pascal/tavrix_session.pas: TAVRIX_MAX_BATCH not found"),
    ("session", VBA_SESSION, 'Public Declare Function Tavrix_WriteBatch Lib "tavrix-session.dll"',
     'Public Declare Function Tavrix_WriteBatch Lib "kernel32"', "VBA: Tavrix_WriteBatch: no declaration"),
    ("session", VBA_SESSION, "ByRef results As Long", "ByRef results As Byte",
     "VBA: bindings/vba/TavrixSession.bas Tavrix_ReadBatch: argument 8"),
    ("session", VBA_SESSION, "ByVal count As Long, ByRef areas", "ByRef count As Long, ByRef areas",
     "Tavrix_ReadBatch: argument 2 (ByRef count As Long) passes an address"),
    ("session", VBA_SESSION, "    Window As Long ", "    ' Window As Long ", "VBA: bindings/vba/TavrixSession.bas TavrixOptions: fields"),
    ("session", VBA_SESSION, "TAVRIX_CANCELLED As Long = -8", "TAVRIX_CANCELED As Long = -8",
     "VBA: bindings/vba/TavrixSession.bas: TAVRIX_CANCELLED not found"),
    ("session", LABVIEW, "| | `addresses` | Array, U32, 1D |", "| | `addresses` | Array, U8, 1D |",
     "LabVIEW: bindings/labview/README.md Tavrix_ReadBatch: argument 4"),
    ("session", LABVIEW, "| | `results` | Array, I32, 1D | *Array Data Pointer*, minimum size `count` |\n", "",
     "LabVIEW: bindings/labview/README.md Tavrix_ReadBatch: 8 arguments"),
    ("session", LABVIEW, "Adapt to Type, cluster of 13 I32", "Adapt to Type, cluster of 12 I32",
     "Tavrix_Open: argument 4 (`options`) is a record of 12 fields, the call's has 13"),
    ("session", LABVIEW, "-7 no resources, -8 cancelled)", "-7 no resources)",
     "LabVIEW: bindings/labview/README.md: TAVRIX_CANCELLED not found"),
    ("session", LABVIEW, "-5\nsocket failed", "-6\nsocket failed", "LabVIEW: bindings/labview/README.md: TAVRIX_SOCKET_FAILED = -6"),
    # a call the header does not have, in a client kit
    ("session", PYTHON, '"Tavrix_Close": (_I32, [_I32]),', '"Tavrix_Close": (_I32, [_I32]),\n    "Tavrix_Flush": (_I32, [_I32]),',
     "Python: bindings/python/tavrix/calls.py Tavrix_Flush: no such call in the session build"),
    # the export lists and the header moved
    ("session", "session/tavrix-session.def", "Tavrix_ReadBatch = Tavrix_ReadBatch@36",
     "Tavrix_ReadBatch = Tavrix_ReadBatch@32", "Pascal: bindings/pascal/tavrix_session.pas Tavrix_ReadBatch: arguments take 36 bytes"),
    ("session", "session/tavrix-session.def", "Tavrix_TakeCompleted = Tavrix_TakeCompleted@20",
     "Tavrix_TakeCompleted = Tavrix_TakeCompleted@16",
     "session/tavrix-session.def: Tavrix_TakeCompleted@16, the arguments of include/tavrix_session.h take 20 bytes"),
    ("python", "direct/tavrix.def", "Mem_Receive = Mem_Receive@12", "Mem_Receive = Mem_Receive@4",
     "direct: direct/tavrix.def: Mem_Receive@4, the arguments of include/tavrix_direct.h take 12 bytes"),
    ("session", "session/exports.map", "    Tavrix_WriteBatch;\n", "",
     "session/tavrix-session.def: Tavrix_WriteBatch is not in session/exports.map"),
    ("session", "session/exports.map", "    Tavrix_Cancel;\n", "    Tavrix_Cancel;\n    Tavrix_Flush;\n",
     "session/exports.map: Tavrix_Flush is not in session/tavrix-session.def"),
    ("session", "include/tavrix_session.h", "TAVRIX_API int32_t TAVRIX_CALL Tavrix_Cancel(int32_t session, int32_t request);",
     "", "Tavrix_Cancel only in session/tavrix-session.def"),
    ("session", "include/tavrix_session.h", "const int32_t* areas, const uint32_t* addresses,",
     "const int32_t* areas, const uint8_t* addresses,", "VBA: bindings/vba/TavrixSession.bas Tavrix_ReadBatch: argument 4"),
    ("csharp", "threaded/exports.map", "    Mem_Close;\n", "", "threaded: threaded/tavrix.def: Mem_Close is not in threaded/exports.map"),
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


# The started requests and batches as a client kit may declare them, each
# kit's reader over a text of its own form: (kit, reader, text).
PYTHON_STARTED = """
import ctypes
_I32 = ctypes.c_int32
_VOID = ctypes.c_void_p
_I32S = ctypes.POINTER(ctypes.c_int32)
_U32S = ctypes.POINTER(ctypes.c_uint32)
SESSION = {
    "Tavrix_StartRegister": (_I32, [_I32, _I32, _I32]),
    "Tavrix_StartRead": (_I32, [_I32, _I32, ctypes.c_uint32, _I32, _VOID, _I32]),
    "Tavrix_StartWrite": (_I32, [_I32, _I32, ctypes.c_uint32, _I32, _VOID, _I32]),
    "Tavrix_Cancel": (_I32, [_I32, _I32]),
    "Tavrix_TakeCompleted": (_I32, [_I32, _I32S, ctypes.c_int32 * 16, _I32, _I32]),
    "Tavrix_ReadBatch": (_I32, [_I32, _I32, _I32S, _U32S, _I32S, _VOID, _I32, _I32S, _I32]),
}
"""
NODE_STARTED = """
  if (build === 'session') {
    return {
      Tavrix_StartRead: `int32_t ${cc}Tavrix_StartRead(int32_t session, int32_t area, uint32_t address, int32_t length, uint8_t *destination, int32_t timeLimitMs)`,
      Tavrix_Cancel: `int32_t ${cc}Tavrix_Cancel(int32_t session, int32_t request)`,
      Tavrix_TakeCompleted: `int32_t ${cc}Tavrix_TakeCompleted(int32_t session, int32_t *requests, int32_t *results, int32_t capacity, int32_t waitMs)`,
      Tavrix_WriteBatch: `int32_t ${cc}Tavrix_WriteBatch(int32_t session, int32_t count, const int32_t *areas, const uint32_t *addresses, const int32_t *lengths, const uint8_t *buffer, int32_t bufferBytes, int32_t *results, int32_t timeLimitMs)`,
    };
"""
CSHARP_STARTED = """
class SessionNative {
    [DllImport("tavrix-session.dll", CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
    public static extern int Tavrix_StartWrite(int session, int area, uint address, int length, IntPtr source, int timeLimitMs);
    [DllImport("tavrix-session.dll", CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
    public static extern int Tavrix_TakeCompleted(int session, int[] requests, int[] results, int capacity, int waitMs);
    [DllImport("tavrix-session.dll", CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
    public static extern int Tavrix_ReadBatch(int session, int count, int[] areas, uint[] addresses, int[] lengths, byte[] buffer, int bufferBytes, int[] results, int timeLimitMs);
}
"""
STARTED_KITS = {
    "Python": (lambda text: read_python(text, "session"), PYTHON_STARTED),
    "Node.js": (lambda text: read_node_session(text, "loading.js"), NODE_STARTED),
    ".NET": (lambda text: read_csharp(text, "session"), CSHARP_STARTED),
}
# (kit, text as it is, text with the fault, what the fault must say)
STARTED_FAULTS = [
    ("Python", "_I32, _VOID, _I32]),\n    \"Tavrix_StartWrite\"", "_I32, _VOID]),\n    \"Tavrix_StartWrite\"",
     "Tavrix_StartRead: 5 arguments, the call takes 6"),
    ("Python", "[_I32, _I32S, ctypes.c_int32 * 16,", "[_I32, _I32S, ctypes.c_uint8 * 16,",
     "Tavrix_TakeCompleted: argument 3 (c_ubyte_Array_16) points at items of 1 bytes, the call's of 4"),
    ("Python", '"Tavrix_Cancel": (_I32, [_I32, _I32])', '"Tavrix_Cancel": (_I32, [_I32, _I32S])',
     "Tavrix_Cancel: argument 2 (LP_c_int) passes an address"),
    ("Python", '"Tavrix_ReadBatch"', '"Tavrix_ReadBlocks"', "Tavrix_ReadBlocks: no such call in the session build"),
    ("Node.js", "int32_t *results, int32_t capacity", "uint8_t *results, int32_t capacity",
     "Tavrix_TakeCompleted: argument 3 (uint8_t *results) points at items of 1 bytes"),
    ("Node.js", "int32_t ${cc}Tavrix_Cancel(", "int32_t Tavrix_Cancel(", "Tavrix_Cancel: not stdcall"),
    ("Node.js", "const uint32_t *addresses", "const uint16_t *addresses", "Tavrix_WriteBatch: argument 4"),
    (".NET", "int[] requests", "int requests", "Tavrix_TakeCompleted: argument 2 (int requests) passes a value"),
    (".NET", "int area, uint address", "int area, long address", "Tavrix_StartWrite: arguments take 28 bytes"),
    (".NET", "int[] lengths, byte[] buffer", "byte[] lengths, byte[] buffer", "Tavrix_ReadBatch: argument 5"),
]


def session_check(declarations):
    """The faults of declarations of the session build's calls, none of
    which need be there."""
    read = reader()
    exports = read_def(read(SESSION_DEF))
    return check(exports, read_header(read(SESSION_HEADER)), declarations, set(exports),
                 "the session build")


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

    def test_a_client_kit_s_started_requests_and_batches_fit_where_declared(self):
        for kit, (read, text) in STARTED_KITS.items():
            with self.subTest(kit):
                self.assertEqual(session_check(read(text)), [])

    def test_each_fault_of_a_client_kit_s_started_requests_is_found(self):
        for kit, before, after, fault in STARTED_FAULTS:
            read, text = STARTED_KITS[kit]
            with self.subTest("%s: %s -> %s" % (kit, before, after)):
                self.assertEqual(text.count(before), 1)
                faults = session_check(read(text.replace(before, after)))
                self.assertTrue(any(fault in found for found in faults), faults)


if __name__ == "__main__":
    unittest.main()
