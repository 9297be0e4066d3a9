#!/usr/bin/env python3
"""Runs the blocks of bindings/pascal/README.md as they are written, in a
folder laid out like the source tree (bindings/, tools/, and the build tree
as build/linux or build/windows), then runs what they built against a fresh
reference server with the arguments 127.0.0.1 and its port.

    run_readme.py linux BUILD_DIR SERVER
        the pascal block saved as first.pas, the sh block that compiles it
        (the one without ppc386), then ./first and ./first-direct; the sh
        block that compiles session_example.pas, then ./session_example,
        which it must have written into the folder it ran in (never into
        bindings/pascal/);
    run_readme.py windows BUILD_DIR SERVER EMULATOR...
        the sh block that compiles for i386-win32 (the one with ppc386),
        then each build's example.exe under EMULATOR.
"""
import os
import re
import subprocess
import sys
import tempfile

KIT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.dirname(os.path.dirname(KIT))
WITH_SERVER = os.path.join(SOURCE, "bindings", "with-server.sh")


def blocks(language):
    with open(os.path.join(KIT, "README.md"), encoding="utf-8") as page:
        text = page.read()
    return [body for kind, body in re.findall(r"^```(\w*)\n(.*?)^```", text, re.M | re.S)
            if kind == language]


def run(step, cwd):
    done = subprocess.run(step, cwd=cwd, capture_output=True, text=True, timeout=600)
    print("%s %s\n%s%s" % ("ok" if done.returncode == 0 else "not ok", " ".join(step)[:100],
                           done.stdout, done.stderr))
    return done.returncode == 0


def main(mode, build_dir, server, *emulator):
    shell = [b for b in blocks("sh") if ("ppc386" in b) == (mode == "windows")]
    session = [b for b in shell if "session_example" in b]
    shell = [b for b in shell if b not in session]
    if len(shell) != 1 or len(session) != (mode == "linux"):
        print("expected one %s sh block and %d for the session example, found %d and %d"
              % (mode, mode == "linux", len(shell), len(session)))
        return 1
    in_kit = os.path.join(KIT, "session_example")
    was_in_kit = os.path.exists(in_kit)
    with tempfile.TemporaryDirectory() as home:
        for folder in ("bindings", "tools"):
            os.symlink(os.path.join(SOURCE, folder), os.path.join(home, folder))
        os.mkdir(os.path.join(home, "build"))
        os.symlink(build_dir, os.path.join(home, "build", mode))
        if mode == "linux":
            programs = blocks("pascal")
            if len(programs) != 1:
                print("expected one pascal block, found %d" % len(programs))
                return 1
            with open(os.path.join(home, "first.pas"), "w", encoding="utf-8") as file:
                file.write(programs[0])
            runs = [["./first"], ["./first-direct"]]
        else:
            runs = [list(emulator) + ["build/example-win32/%s/example.exe" % build]
                    for build in ("threaded", "direct")]
        ok = run(["bash", "-e", "-c", shell[0]], home)
        if session:
            compiled = run(["bash", "-e", "-c", session[0]], home)
            if not was_in_kit and os.path.exists(in_kit):
                os.remove(in_kit)
                print("not ok the session block wrote its program into bindings/pascal/")
                compiled = False
            ok = compiled and ok
            runs.append(["./session_example"])
        for program in runs if ok else []:
            ok = run([WITH_SERVER, server] + program + ["127.0.0.1", "@PORT@"], home) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in ("linux", "windows"):
        print("usage: run_readme.py linux|windows BUILD_DIR SERVER [EMULATOR...]", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
