"""docs/python.md followed as it is written: its sh blocks run in order in a
folder laid out like the source tree (bindings/, and build/linux for the
build tree in TAVRIX_BUILD_DIR) that also holds the Linux wheel, made by the
build backend of that build tree's libraries as the release makes it of its
own, then each python block, as a program of its own, with the environment
the sh blocks left, given 127.0.0.1 and the port of a fresh reference server.

Environment: TAVRIX_SERVER, TAVRIX_BUILD_DIR.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

from support import ReferenceServer

SOURCE = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                       os.pardir, os.pardir, os.pardir))
PAGE = os.path.join(SOURCE, "docs", "python.md")
BACKEND = os.path.join(SOURCE, "bindings", "python", "build_backend")


def blocks(language):
    with open(PAGE, encoding="utf-8") as page:
        text = page.read()
    return [body for kind, body in re.findall(r"^```(\w*)\n(.*?)^```", text, re.M | re.S)
            if kind == language]


def make_linux_wheel(build_dir, folder):
    """The Linux wheel in `folder`, of the build tree's libraries: the build
    tree lays them out as the native folder's linux-x64/ does."""
    native = os.path.join(folder, "native")
    os.mkdir(native)
    os.symlink(build_dir, os.path.join(native, "linux-x64"))
    subprocess.run([sys.executable, "-c", "import sys, tavrix_build\n"
                    "tavrix_build.build_wheel(sys.argv[1], {'native': sys.argv[2], 'platform': 'linux-x64'})",
                    folder, native], cwd=BACKEND, check=True,
                   env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))


class Page(unittest.TestCase):
    def test_the_blocks_run_as_written(self):
        build_dir = os.environ.get("TAVRIX_BUILD_DIR")
        if not build_dir or not os.environ.get("TAVRIX_SERVER"):
            self.skipTest("TAVRIX_BUILD_DIR or TAVRIX_SERVER not set")
        shell, programs = blocks("sh"), blocks("python")
        self.assertTrue(shell and programs)
        with tempfile.TemporaryDirectory() as home:
            os.symlink(os.path.join(SOURCE, "bindings"), os.path.join(home, "bindings"))
            os.mkdir(os.path.join(home, "build"))
            os.symlink(build_dir, os.path.join(home, "build", "linux"))
            make_linux_wheel(build_dir, home)
            saved = os.path.join(home, "environment")
            environment = dict(os.environ, PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
            for name in ("TAVRIX_LIBRARY", "TAVRIX_LIBRARY_DIR", "TAVRIX_PREFIX", "LD_LIBRARY_PATH",
                         "PYTHONPATH", "VIRTUAL_ENV"):
                environment.pop(name, None)
            script = "set -e\n%s\nenv -0 > %s\n" % ("\n".join(shell), saved)
            done = subprocess.run(["bash", "-c", script], cwd=home, env=environment,
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(saved, encoding="utf-8") as file:
                after = dict(entry.split("=", 1) for entry in file.read().split("\0") if "=" in entry)
            for index, program in enumerate(programs):
                with self.subTest(block=index + 1, first_line=program.splitlines()[0]):
                    path = os.path.join(home, "block%d.py" % (index + 1))
                    with open(path, "w", encoding="utf-8") as file:
                        file.write(program)
                    server = ReferenceServer()
                    try:
                        ran = subprocess.run([os.path.join(home, "venv", "bin", "python"), path,
                                              "127.0.0.1", str(server.port)], cwd=home, env=after,
                                             capture_output=True, text=True, timeout=30)
                    finally:
                        server.stop()
                    self.assertEqual((ran.returncode, ran.stderr), (0, ""), ran.stdout)


if __name__ == "__main__":
    unittest.main()
