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
    ("limits", "bindings/node/lib/client.js", "const MAX_BLOCK = 7992", "const MAX_BLOCK = 7993",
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
]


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
        for kit in ("csharp", "vba", "labview", "limits"):
            with self.subTest(kit):
                self.assertEqual(check_declarations.run(SOURCE, kit, reader()), [])

    def test_each_fault_is_found_at_its_call(self):
        for kit, path, before, after, call in FAULTS:
            with self.subTest("%s: %s -> %s" % (kit, before, after)):
                faults = check_declarations.run(SOURCE, kit, reader(path, before, after))
                self.assertTrue(any(call in fault for fault in faults), faults)


if __name__ == "__main__":
    unittest.main()
