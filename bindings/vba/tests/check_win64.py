#!/usr/bin/env python3
"""Checks that each VBA module compiles in 64-bit Office and says there what
to do: its Declares (32-bit, without PtrSafe, which 64-bit VBA refuses to
compile) lie inside `#If Not Win64 Then ... #End If`, and a later
`#If Win64 Then ... #End If`
holds, for each of them, a procedure of the same visibility, kind, name,
arguments and result whose only line raises the module's error of a 32-bit
DLL in 64-bit Office (error 48, VBA's own for a DLL it cannot load). A
Declare that a host calls with ByVal at the call site (an `As Any`
argument) cannot be stood in for by a procedure: the #Else branch of the
Declares declares it again, PtrSafe, instead.

    check_win64.py SOURCE_DIR
"""
import os
import re
import sys

MODULES = {"bindings/vba/TavrixThreaded.bas": "tavrix.dll", "bindings/vba/TavrixDirect.bas": "tavrix.dll",
           "bindings/vba/TavrixSession.bas": "tavrix-session.dll"}
DECLARE = re.compile(r"(?im)^(Public|Private)\s+Declare\s+(PtrSafe\s+)?(Function|Sub)\s+(\w+)\s+Lib\s+\"[^\"]+\""
                     r"(?:\s+Alias\s+\"\w+\")?\s*\(([^)]*)\)(?:\s+As\s+(\w+))?\s*$")
STAND_IN = re.compile(r"(?ims)^(Public|Private)\s+(Function|Sub)\s+(\w+)\s*\(([^)]*)\)(?:\s+As\s+(\w+))?\s*\n"
                      r"(.*?)^End\s+(?:Function|Sub)\s*$")
ERROR_SUB = "Tavrix32BitOnly"


def joined(text):
    return re.sub(r" _\r?\n\s*", " ", text.replace("\r\n", "\n"))


def arguments(text):
    return tuple(re.sub(r"\s+", " ", part.strip()).lower() for part in text.split(",") if part.strip())


def branches(text):
    """(32-bit Declares' text, Win64 Declares' text, Win64 procedures' text),
    and the faults of the module's layout."""
    faults = []
    declares = re.search(r"(?ms)^#If Not Win64 Then\n(.*?)^(?:#Else\n(.*?))?#End If\n", text)
    if not declares:
        return "", "", "", ["no #If Not Win64 Then ... #End If around the Declares"]
    declares_32, win64_declares = declares.group(1), declares.group(2) or ""
    rest = text[:declares.start()] + text[declares.end():]
    stray = [match.group(4) for match in DECLARE.finditer(rest)]
    if stray:
        faults.append("Declares outside the Win64 branches: %s" % ", ".join(stray))
    procedures = re.search(r"(?ms)^#If Win64 Then\n(.*?)^#End If\n", rest)
    if not procedures:
        faults.append("no #If Win64 Then ... #End If of procedures standing in for the Declares")
    return declares_32, win64_declares, procedures.group(1) if procedures else "", faults


def faults_of(text, dll):
    text = joined(text)
    declares_32, win64_declares, procedures, faults = branches(text)
    wanted = {}
    for visibility, _, kind, name, params, result in DECLARE.findall(declares_32):
        wanted[name] = (visibility.lower(), kind.lower(), arguments(params), (result or "").lower())
    if not wanted:
        faults.append("no Declares in the 32-bit branch")
    again = {}
    for visibility, ptrsafe, kind, name, params, result in DECLARE.findall(win64_declares):
        if not ptrsafe:
            faults.append("%s: declared in the #Else branch without PtrSafe" % name)
        again[name] = (visibility.lower(), kind.lower(), arguments(params), (result or "").lower())
    stood = {}
    error_sub = None
    for visibility, kind, name, params, result, body in STAND_IN.findall(procedures):
        if name == ERROR_SUB:
            error_sub = body
            continue
        stood[name] = (visibility.lower(), kind.lower(), arguments(params), (result or "").lower())
        if body.strip() != '%s "%s"' % (ERROR_SUB, name):
            faults.append("%s: the stand-in does more than raise the error: %r" % (name, body.strip()))
    for name, shape in sorted(wanted.items()):
        if "as any" in " ".join(shape[2]):
            if again.get(name) != shape:
                faults.append("%s: takes As Any, so the #Else branch declares it again, PtrSafe, the same" % name)
        elif name not in stood:
            faults.append("%s: no stand-in for 64-bit Office" % name)
        elif stood[name] != shape:
            faults.append("%s: the stand-in %s differs from the Declare %s" % (name, stood[name], shape))
    for name in sorted(set(stood) - set(wanted)):
        faults.append("%s: a stand-in without a Declare" % name)
    if error_sub is None:
        faults.append("no %s in the Win64 procedures" % ERROR_SUB)
    elif "Err.Raise 48" not in error_sub or ("%s is a 32-bit DLL, which 64-bit Office cannot load" % dll) not in error_sub:
        faults.append("%s: not error 48 saying %s is a 32-bit DLL that 64-bit Office cannot load" % (ERROR_SUB, dll))
    return faults


def main(source_dir):
    failed = 0
    for module, dll in MODULES.items():
        with open(os.path.join(source_dir, module), encoding="ascii", newline="") as file:
            faults = faults_of(file.read(), dll)
        for fault in faults:
            print("%s: %s" % (module, fault))
        failed += len(faults)
    if failed:
        return 1
    print("each VBA module stands in for its Declares in 64-bit Office")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check_win64.py SOURCE_DIR", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
