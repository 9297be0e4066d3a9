#!/usr/bin/env python3
"""A Python package of the release installed as a user installs it, then run:

    installed.py PACKAGE WORK SOURCE_DIR SERVER

PACKAGE is a wheel or the sdist (pip builds the libraries from it with
CMake), or a pattern that matches exactly one of them. In WORK, a folder
that holds no source tree: a fresh virtual environment, `pip install
--no-index PACKAGE`, then, from WORK with none of the library variables
(TAVRIX_*, LD_LIBRARY_PATH, PYTHONPATH) set:

  - each build's library is the one the package carries, in the virtual
    environment's tavrix/_native/<build>/;
  - the README's first calls in Python, threaded and session
    (examples/first-call/), each against a fresh reference server, print
    what examples/first-call/expected.txt says.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

FIRST_CALLS = ("first_call.py", "first_call_session.py")
PORT_IN_TEXT = "9100"
PROBE = """
import os, sys, tavrix, tavrix.loading
package = os.path.dirname(os.path.realpath(tavrix.__file__))
assert package.startswith(os.path.realpath(sys.prefix) + os.sep), package
for build in tavrix.loading.BUILDS:
    found = os.path.realpath(tavrix.loading.open_library(build)[1])
    assert found.startswith(os.path.join(package, "_native", build) + os.sep), (build, found)
    print(build, os.path.relpath(found, package))
"""


def clean_environment():
    drop = ("LD_LIBRARY_PATH", "PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV")
    environment = {k: v for k, v in os.environ.items() if not k.startswith("TAVRIX_") and k not in drop}
    environment.update(PYTHONDONTWRITEBYTECODE="1", PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1",
                       PIP_DISABLE_PIP_VERSION_CHECK="1")
    return environment


def run(command, **options):
    print("+ " + " ".join(command), flush=True)
    return subprocess.run(command, check=True, timeout=240, **options)


def start_server(server):
    process = subprocess.Popen([server, "--address", "127.0.0.1", "--port", "0"], stdout=subprocess.PIPE,
                               text=True)
    match = re.search(r"listening on [0-9.]+:(\d+)", process.stdout.readline())
    if not match:
        process.kill()
        process.wait()
        raise SystemExit("the reference server did not report its port")
    return process, match.group(1)


def first_call(python, name, source, work, server, environment):
    """Runs examples/first-call/NAME, its port made a fresh server's; returns
    what it printed."""
    with open(os.path.join(source, "examples", "first-call", name), encoding="utf-8") as file:
        text = file.read()
    process, port = start_server(server)
    try:
        program = os.path.join(work, name)
        with open(program, "w", encoding="utf-8") as file:
            file.write(text.replace(PORT_IN_TEXT, port))
        return run([python, program], cwd=work, env=environment, stdout=subprocess.PIPE, text=True).stdout
    finally:
        process.terminate()
        process.wait()


def one_file(pattern):
    found = glob.glob(pattern)
    if len(found) != 1:
        raise SystemExit("%d files match %s, not one: %s" % (len(found), pattern, found))
    return found[0]


def main(pattern, work, source, server):
    package = one_file(pattern)
    if not os.path.isfile(server):
        raise SystemExit("no reference server at %r: configure with -DSERVER=<tavrix-server>" % server)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    environment = clean_environment()
    venv = os.path.join(work, "venv")
    try:
        run([sys.executable, "-m", "venv", venv], env=environment)
    except subprocess.CalledProcessError:
        raise SystemExit("%s -m venv failed: apt-get install python3-venv" % sys.executable)
    python = os.path.join(venv, "bin", "python")
    run([python, "-m", "pip", "install", "--no-index", "--quiet", package], cwd=work, env=environment)
    run([python, "-c", PROBE], cwd=work, env=environment)
    with open(os.path.join(source, "examples", "first-call", "expected.txt"), encoding="utf-8") as file:
        expected = file.read()
    failed = 0
    for name in FIRST_CALLS:
        printed = first_call(python, name, source, work, server, environment)
        print(printed, end="")
        if printed != expected:
            print("%s printed the above, not\n%s" % (name, expected), file=sys.stderr)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
