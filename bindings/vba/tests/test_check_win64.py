#!/usr/bin/env python3
"""The faults check_win64.py must find in a VBA module: each case changes
one text of a module and names what the check must then report."""
import os
import unittest

import check_win64

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
THREADED = "bindings/vba/TavrixThreaded.bas"
SESSION = "bindings/vba/TavrixSession.bas"

# (module, text as it is, text with the fault, what the check must report)
FAULTS = [
    (THREADED, "#If Not Win64 Then\r\nPublic Declare Function Mem_Connect",
     "Public Declare Function Mem_Connect", "no #If Not Win64 Then"),
    (THREADED, "\r\nPrivate Declare Function LoadLibraryA Lib \"kernel32\" (ByVal path As String) As Long\r\n#End If",
     "\r\n#End If\r\nPrivate Declare Function LoadLibraryA Lib \"kernel32\" (ByVal path As String) As Long",
     "Declares outside the Win64 branches: LoadLibraryA"),
    (THREADED, "Public Function Mem_Read(ByVal area As Long, ByVal address As Long, ByVal length As Long",
     "Public Function Mem_Read(ByVal area As Long, ByVal address As Long, ByRef length As Long",
     "Mem_Read: the stand-in"),
    (THREADED, "Public Sub Mem_Close()\r\n    Tavrix32BitOnly \"Mem_Close\"\r\nEnd Sub\r\n", "",
     "Mem_Close: no stand-in"),
    (THREADED, "Public Function Mem_Reg(ByVal registration As Long) As Long\r\n",
     "Public Function Mem_Reg(ByVal registration As Long) As Integer\r\n", "Mem_Reg: the stand-in"),
    (THREADED, "    Tavrix32BitOnly \"Mem_Reg\"\r\n", "    Mem_Reg = -1\r\n    Tavrix32BitOnly \"Mem_Reg\"\r\n",
     "Mem_Reg: the stand-in does more"),
    (THREADED, "Err.Raise 48, name", "Err.Raise 5, name", "Tavrix32BitOnly: not error 48"),
    (SESSION, "Public Declare PtrSafe Function Tavrix_SetCallback", "Public Declare Function Tavrix_SetCallback",
     "Tavrix_SetCallback: declared in the #Else branch without PtrSafe"),
    (SESSION, "#Else\r\nPublic Declare PtrSafe Function Tavrix_SetCallback Lib \"tavrix-session.dll\" (ByVal session As Long, _\r\n"
              "    ByRef callback As Any, ByRef context As Any) As Long\r\n", "",
     "Tavrix_SetCallback: takes As Any"),
]


def module_text(path):
    with open(os.path.join(SOURCE, path), encoding="ascii", newline="") as file:
        return file.read()


class Win64Check(unittest.TestCase):
    def test_the_modules_pass(self):
        for path, dll in check_win64.MODULES.items():
            with self.subTest(path):
                self.assertEqual(check_win64.faults_of(module_text(path), dll), [])

    def test_each_fault_is_reported(self):
        for path, before, after, reported in FAULTS:
            with self.subTest(path=path, fault=reported):
                text = module_text(path)
                self.assertEqual(text.count(before), 1, "the case's text is in %s once" % path)
                faults = check_win64.faults_of(text.replace(before, after), check_win64.MODULES[path])
                self.assertTrue(any(reported in fault for fault in faults), faults)


if __name__ == "__main__":
    unittest.main()
