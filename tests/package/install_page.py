#!/usr/bin/env python3
"""Runs the pkg-config block of docs/install.md as it is written, against an
installed tree that lies elsewhere than the page's /opt/tavrix, with the
page's first hosts saved under the names their first lines give, then runs
each host against a fresh reference server:

    install_page.py SOURCE_DIR PREFIX LIBDIR SERVER

PREFIX is the installed tree and LIBDIR its library folder below it
(CMAKE_INSTALL_LIBDIR); the block's /opt/tavrix/lib stands for them. The
hosts run without LD_LIBRARY_PATH: what the block links must start as built.
"""
import os
import re
import subprocess
import sys
import tempfile


def blocks(text, language):
    return [body for kind, body in re.findall(r"^```(\w*)\n(.*?)^```", text, re.M | re.S)
            if kind == language]


def run(step, cwd, environment):
    done = subprocess.run(step, cwd=cwd, env=environment, capture_output=True, text=True,
                          timeout=120)
    print("%s %s\n%s%s" % ("ok" if done.returncode == 0 else "not ok", " ".join(step)[-120:],
                           done.stdout, done.stderr))
    return done


def main(source, prefix, libdir, server):
    with open(os.path.join(source, "docs", "install.md"), encoding="utf-8") as page:
        text = page.read()
    shell = [block for block in blocks(text, "sh") if "pkg-config" in block]
    hosts = {}
    for block in blocks(text, "c"):
        named = re.match(r"/\* ([\w.-]+\.c): ", block)
        if named:
            hosts[named.group(1)] = block
    if len(shell) != 1 or not hosts:
        print("expected one pkg-config sh block and named hosts, found %d and %s"
              % (len(shell), sorted(hosts)))
        return 1
    built = re.findall(r"^cc (\S+\.c) .* -o (\S+)", shell[0], re.M)
    missing = [name for name, _ in built if name not in hosts]
    if len(built) != 3 or missing:
        print("the block builds %s; the page gives %s" % (built, sorted(hosts)))
        return 1
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("LD_LIBRARY_PATH", "PKG_CONFIG_PATH")}
    block = shell[0].replace("/opt/tavrix/lib/", "%s/%s/" % (prefix, libdir))
    with tempfile.TemporaryDirectory() as work:
        for name, body in hosts.items():
            with open(os.path.join(work, name), "w", encoding="utf-8") as file:
                file.write(body)
        if run(["bash", "-e", "-c", block], work, environment).returncode != 0:
            return 1
        with_server = os.path.join(source, "bindings", "with-server.sh")
        ok = True
        for _, program in built:
            done = run([with_server, server, "./" + program, "127.0.0.1", "@PORT@"], work,
                       environment)
            if done.returncode != 0 or "read: 5" not in done.stdout:
                print("not ok %s: expected to run and read 5 bytes" % program)
                ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print("usage: install_page.py SOURCE_DIR PREFIX LIBDIR SERVER", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
