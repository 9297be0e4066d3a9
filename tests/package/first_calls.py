#!/usr/bin/env python3
"""The README's first calls, one per language and build (examples/first-call/).

    first_calls.py readme SOURCE_DIR
        every <!-- examples/first-call/FILE --> marker of README.md is followed
        by a fenced block that holds FILE exactly, every file is shown, and
        every file has a <!-- run examples/first-call/FILE --> marker followed
        by the sh block that builds and runs it;
    first_calls.py run LANGUAGE SOURCE_DIR BUILD_DIR SERVER [CC CXX]
        runs that language's sh block of README.md as written, in bash from
        the repository's root, against a fresh reference server, and compares
        what its last line prints with expected.txt. Then, apart from the
        block, the file is compiled once more with warnings as errors (CC and
        CXX, mcs -warnaserror+, fpc -Sew), so that no example warns.

The block runs as written but for these:
  - the server's port: 9100 in the text, a free one here;
  - the work folder: the block runs in a folder laid out like the
    repository's root (include/ and bindings/ link to SOURCE_DIR's, the
    example is a copy with the port put in, build/ is the work's own), so
    what it makes goes there and not into the source tree; Python writes no
    bytecode into the source tree's bindings/python, and npm works offline,
    from the cache tools/node-packages.sh fills;
  - the build folder: build/linux of the work folder links to BUILD_DIR
    (the folder the C, C++, Pascal and Node.js blocks name and C# puts on
    LD_LIBRARY_PATH); when BUILD_DIR is not SOURCE_DIR/build/linux, which the
    Python kit finds by itself, TAVRIX_LIBRARY_DIR names it for Python.
None of the library variables (TAVRIX_*, LD_LIBRARY_PATH) is passed on from
the environment.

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
    "c-started": "first_call_started.c",
    "cpp": "first_call.cpp",
    "python": "first_call.py",
    "node": "first_call.js",
    "csharp": "FirstCall.cs",
    "pascal": "first_call.pas",
    "python-session": "first_call_session.py",
    "node-session": "first_call_session.js",
    "csharp-session": "FirstCallSession.cs",
    "pascal-session": "first_call_session.pas",
}
PACKAGES = {"node": "nodejs", "npm": "npm", "mcs": "mono-mcs", "mono": "mono-runtime", "fpc": "fpc"}
PORT_IN_TEXT = "9100"


def kit(language):
    """The language of a session build's first call ("python-session": "python",
    "c-started": "c")."""
    return language.removesuffix("-session").removesuffix("-started")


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
        if "%s/%s" % (FOLDER, name) not in run_blocks(readme).get(name, ""):
            faults.append("README.md has no sh block that runs %s/%s" % (FOLDER, name))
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


def run_blocks(readme):
    """{FILE: the sh block after README.md's <!-- run examples/first-call/FILE -->}."""
    pattern = r"<!-- run %s/([\w.]+) -->\n```sh\n(.*?)```\n" % re.escape(FOLDER)
    return dict(re.findall(pattern, readme, re.S))


def lay_out(work, source, build, name, port):
    """The work folder as the repository's root the block runs in."""
    for entry in ("include", "bindings"):
        os.symlink(os.path.join(source, entry), os.path.join(work, entry))
    os.makedirs(os.path.join(work, FOLDER))
    os.makedirs(os.path.join(work, "build"))
    os.symlink(os.path.abspath(build), os.path.join(work, "build", "linux"))
    with open(os.path.join(source, FOLDER, name), encoding="utf-8") as handle:
        text = handle.read()
    if PORT_IN_TEXT not in text:
        raise SystemExit("%s names no server port %s" % (name, PORT_IN_TEXT))
    with open(os.path.join(work, FOLDER, name), "w", encoding="utf-8") as handle:
        handle.write(text.replace(PORT_IN_TEXT, port))


def environment(language, source, build):
    result = {k: v for k, v in os.environ.items() if not k.startswith("TAVRIX_") and k != "LD_LIBRARY_PATH"}
    if kit(language) == "python":
        result["PYTHONDONTWRITEBYTECODE"] = "1"
        in_tree = os.path.join(source, "build", "linux")
        if not os.path.exists(in_tree) or not os.path.samefile(build, in_tree):
            result["TAVRIX_LIBRARY_DIR"] = os.path.abspath(build)
    if kit(language) == "node":
        result.update(npm_config_offline="true", npm_config_audit="false", npm_config_fund="false",
                      npm_config_update_notifier="false", npm_config_loglevel="warn")
    return result


def script(block):
    """The block for bash: what the lines before the last print goes to
    standard error, what the last prints to standard output."""
    lines = block.rstrip("\n").split("\n")
    return "exec 3>&1 1>&2\n%s\n{\n%s\n} >&3\n" % ("\n".join(lines[:-1]), lines[-1])


def strict_build(language, work, compilers):
    """The example compiled once more, warnings as errors."""
    snippet = os.path.join(work, FOLDER, FILES[language])
    include = os.path.join(work, "include")
    if kit(language) == "c":
        return [compilers[0], "-std=c11", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-I", include,
                snippet]
    if kit(language) == "cpp":
        return [compilers[1], "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-I", include,
                snippet]
    strict = os.path.join(work, "strict")
    os.mkdir(strict)
    if kit(language) == "csharp":
        return [tool("mcs"), "-nologo", "-warnaserror+", "-out:" + os.path.join(strict, "FirstCall.exe"),
                os.path.join(work, "bindings", "dotnet", "Tavrix.cs"), snippet]
    if kit(language) == "pascal":
        return [tool("fpc"), "-Sew", "-vw", "-Cn", "-Fu" + os.path.join(work, "bindings", "pascal"),
                "-FU" + strict, "-FE" + strict, snippet]
    return None


def run(language, source, build, server, compilers):
    if language not in FILES:
        raise SystemExit("unknown language %s" % language)
    tools = {"node": ["node", "npm"], "csharp": ["mcs", "mono"], "pascal": ["fpc"]}
    for name in tools.get(kit(language), []):
        tool(name)
    with open(os.path.join(source, FOLDER, "expected.txt"), encoding="utf-8") as handle:
        expected = handle.read()
    with open(os.path.join(source, "README.md"), encoding="utf-8") as handle:
        block = run_blocks(handle.read()).get(FILES[language])
    if not block:
        raise SystemExit("README.md has no run block for %s/%s" % (FOLDER, FILES[language]))
    process, port = start_server(server)
    try:
        with tempfile.TemporaryDirectory() as work:
            lay_out(work, source, build, FILES[language], port)
            result = subprocess.run(["bash", "-euo", "pipefail", "-c", script(block)], cwd=work,
                                    env=environment(language, source, build), stdout=subprocess.PIPE,
                                    text=True, timeout=90)
            strict = strict_build(language, work, compilers)
            warned = strict and subprocess.run(strict, cwd=work, stdout=sys.stderr).returncode
    finally:
        process.terminate()
        process.wait()
    print(result.stdout, end="")
    if result.returncode != 0 or result.stdout != expected:
        print("%s: exit status %d; expected the output\n%s" % (FILES[language], result.returncode,
                                                               expected), file=sys.stderr)
        return 1
    if warned:
        print("%s: %s warns" % (FILES[language], strict[0]), file=sys.stderr)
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
