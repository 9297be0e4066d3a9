#!/usr/bin/env python3
"""Compiles and runs every csharp block of bindings/dotnet/README.md as it is
written: each with Tavrix.cs, a program (one with a Main) run under Mono
against a fresh reference server with the arguments 127.0.0.1 and its port,
its .config mapping tavrix.dll to the build it uses (the direct build where
its code, outside comments, names DirectClient; else the threaded one) and
tavrix-session.dll to the session build; a block without a Main compiled as
a library.

    run_readme.py MCS MONO WORK_DIR THREADED_LIBRARY DIRECT_LIBRARY SERVER SESSION_LIBRARY
"""
import os
import re
import subprocess
import sys

KIT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WITH_SERVER = os.path.join(os.path.dirname(KIT), "with-server.sh")


def blocks(language):
    with open(os.path.join(KIT, "README.md"), encoding="utf-8") as page:
        text = page.read()
    return [body for kind, body in re.findall(r"^```(\w*)\n(.*?)^```", text, re.M | re.S)
            if kind == language]


def main(mcs, mono, work, threaded, direct, server, session):
    os.makedirs(work, exist_ok=True)
    failed = 0
    found = blocks("csharp")
    for index, block in enumerate(found, 1):
        name = os.path.join(work, "block%d" % index)
        with open(name + ".cs", "w", encoding="utf-8") as file:
            file.write(block)
        program = re.search(r"static\s+(void|int)\s+Main\s*\(", block) is not None
        output = name + (".exe" if program else ".dll")
        steps = [[mcs, "-warnaserror+", "-nologo", "-target:" + ("exe" if program else "library"),
                  "-out:" + output, os.path.join(KIT, "Tavrix.cs"), name + ".cs"]]
        if program:
            code = re.sub(r"//.*", "", block)
            library = direct if "DirectClient" in code else threaded
            with open(output + ".config", "w", encoding="utf-8") as file:
                file.write('<configuration>\n  <dllmap dll="tavrix.dll" target="%s"/>\n'
                           '  <dllmap dll="tavrix-session.dll" target="%s"/>\n</configuration>\n'
                           % (library, session))
            steps.append([WITH_SERVER, server, mono, output, "127.0.0.1", "@PORT@"])
        for step in steps:
            done = subprocess.run(step, capture_output=True, text=True, timeout=60)
            if done.returncode != 0 or done.stderr:
                print("not ok block %d: %s\n%s%s" % (index, " ".join(step[:2]), done.stdout, done.stderr))
                failed += 1
                break
        else:
            print("ok block %d (%s)" % (index, "run" if program else "compiled"))
    print("%d of %d blocks passed" % (len(found) - failed, len(found)))
    return 1 if failed or not found else 0


if __name__ == "__main__":
    if len(sys.argv) != 8:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
