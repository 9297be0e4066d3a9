#!/usr/bin/env python3
"""The README's first calls, one per language (examples/first-call/).

    first_calls.py readme SOURCE_DIR
        every <!-- examples/first-call/FILE --> marker of README.md is followed
        by a fenced block that holds FILE exactly, and every file is shown;
    first_calls.py run LANGUAGE SOURCE_DIR BUILD_DIR SERVER [CC CXX]
        builds and runs that language's first call, as written but for the
        server's port (9100 in the text, a free one here), against a fresh
        reference server, and compares its output with expected.txt.

A tool the language needs and the machine lacks fails the run, naming the
Debian package.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FOLDER = "examples/first-call"
FILES = {
    "c": "first_call.c",
    "c-session": "first_call_session.c",
    "cpp": "first_call.cpp",
    "python": "first_call.py",
    "node": "first_call.js",
    "csharp": "FirstCall.cs",
    "pascal": "first_call.pas",
}
PACKAGES = {"node": "nodejs", "mcs": "mono-mcs", "mono": "mono-runtime", "fpc": "fpc"}
PORT_IN_TEXT = "9100"


def check_readme(source):
    with open(os.path.join(source, "README.md"), encoding="utf-8") as handle:
        readme = handle.read()
    faults = []
    shown = set()
    pattern = r"<!-- %s/([\w.]+) -->\n```\w*\n(.*?)```\n" % re.escape(FOLDER)
    for name, block in re.findall(pattern, readme, re.S):
        shown.add(name)
        path = os.path.join(source, FOLDER, name)
        if not os.path.exists(path):
            faults.append("README.md shows %s/%s, which does not exist" % (FOLDER, name))
            continue
        with open(path, encoding="utf-8") as handle:
            if handle.read() != block:
                faults.append("README.md's copy of %s/%s differs from the file" % (FOLDER, name))
    for name in FILES.values():
        if name not in shown:
            faults.append("README.md does not show %s/%s" % (FOLDER, name))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def tool(name):
    found = shutil.which(name)
    if not found:
        raise SystemExit("%s not found: apt-get install %s" % (name, PACKAGES.get(name, name)))
    return found


def start_server(server):
    process = subprocess.Popen([server, "--address", "127.0.0.1", "--port", "0"],
                               stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    match = re.search(r"listening on [0-9.]+:(\d+)", line)
    if not match:
        process.kill()
        raise SystemExit("the server did not report its port: %r" % line)
    return process, match.group(1)


def commands(language, work, source, build, snippet, compilers):
    """(environment additions, commands to build and run) of one language."""
    threaded = os.path.join(build, "threaded")
    library = os.path.join(threaded, "libtavrix.so")
    include = os.path.join(source, "include")
    program = os.path.join(work, "first_call")
    found = {"TAVRIX_LIBRARY": library, "TAVRIX_THREADED_LIBRARY": library,
             "TAVRIX_LIBRARY_DIR": build}
    if language == "c-session":
        session = os.path.join(build, "session")
        return {}, [[compilers[0], "-std=c11", "-Wall", "-Wextra", "-Werror", "-I", include, snippet,
                     os.path.join(session, "libtavrix-session.so"), "-Wl,-rpath," + session,
                     "-o", program], [program]]
    if language in ("c", "cpp"):
        compiler, standard = (compilers[0], "-std=c11") if language == "c" else (compilers[1], "-std=c++20")
        return {}, [[compiler, standard, "-Wall", "-Wextra", "-Werror", "-I", include, snippet,
                     library, "-Wl,-rpath," + threaded, "-o", program], [program]]
    if language == "python":
        return dict(found, PYTHONPATH=os.path.join(source, "bindings", "python"),
                    PYTHONDONTWRITEBYTECODE="1"), [[sys.executable, snippet]]
    if language == "node":
        modules = os.path.join(work, "node_modules")
        os.mkdir(modules)
        os.symlink(os.path.join(source, "bindings", "node"), os.path.join(modules, "tavrix"))
        return found, [[tool("node"), snippet]]
    if language == "csharp":
        with open(program + ".exe.config", "w") as handle:
            handle.write('<configuration>\n  <dllmap dll="tavrix.dll" target="%s"/>\n</configuration>\n'
                         % library)
        return {}, [[tool("mcs"), "-nologo", "-warnaserror+", "-out:" + program + ".exe",
                     os.path.join(source, "bindings", "dotnet", "Tavrix.cs"), snippet],
                    [tool("mono"), program + ".exe"]]
    if language == "pascal":
        return {}, [[tool("fpc"), "-Sew", "-vw", "-Fu" + os.path.join(source, "bindings", "pascal"),
                     "-FU" + work, "-FE" + work, "-Fl" + threaded, "-k-rpath=" + threaded, snippet],
                    [program]]
    raise SystemExit("unknown language %s" % language)


def run(language, source, build, server, compilers):
    with open(os.path.join(source, FOLDER, "expected.txt"), encoding="utf-8") as handle:
        expected = handle.read()
    process, port = start_server(server)
    try:
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(source, FOLDER, FILES[language]), encoding="utf-8") as handle:
                text = handle.read()
            if PORT_IN_TEXT not in text:
                raise SystemExit("%s names no server port %s" % (FILES[language], PORT_IN_TEXT))
            snippet = os.path.join(work, FILES[language])
            with open(snippet, "w", encoding="utf-8") as handle:
                handle.write(text.replace(PORT_IN_TEXT, port))
            environment, steps = commands(language, work, source, build, snippet, compilers)
            environment = dict(os.environ, **environment)
            for step in steps[:-1]:
                subprocess.run(step, cwd=work, env=environment, check=True, stdout=sys.stderr)
            result = subprocess.run(steps[-1], cwd=work, env=environment, stdout=subprocess.PIPE,
                                    text=True, timeout=60)
    finally:
        process.terminate()
        process.wait()
    print(result.stdout, end="")
    if result.returncode != 0 or result.stdout != expected:
        print("%s: exit status %d; expected the output\n%s" % (FILES[language], result.returncode,
                                                               expected), file=sys.stderr)
        return 1
    return 0


def main(arguments):
    if arguments[:1] == ["readme"] and len(arguments) == 2:
        return check_readme(arguments[1])
    if arguments[:1] == ["run"] and len(arguments) in (5, 7):
        return run(arguments[1], arguments[2], arguments[3], arguments[4], arguments[5:] or ["cc", "c++"])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
