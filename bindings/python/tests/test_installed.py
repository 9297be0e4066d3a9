"""The binding as installed: found on its own folder's recorded paths, with no
path given, in a tree that was moved after installing; with
TAVRIX_TEST_INSTALLED=1, the package this interpreter installed (pip install
from that tree), which must still find that tree's libraries.

Environment: TAVRIX_INSTALL_PREFIX (the moved tree), TAVRIX_PYTHON_DIR (the
package's folder relative to it).
"""
import os
import subprocess
import sys
import unittest

PROBE = """
import os, sys, tavrix
prefix = os.path.realpath(sys.argv[1])
package_home = os.path.realpath(sys.argv[2])
for build in ("threaded", "direct"):
    client = tavrix.load(build)
    assert os.path.realpath(client.path).startswith(prefix + os.sep), client.path
    assert os.path.realpath(tavrix.__file__).startswith(package_home + os.sep), tavrix.__file__
    print(build, os.path.relpath(os.path.realpath(client.path), prefix))
with tavrix.open_session("127.0.0.1", 9) as session:
    session_path = session.library._name
    assert os.path.realpath(session_path).startswith(prefix + os.sep), session_path
    print("session", os.path.relpath(os.path.realpath(session_path), prefix))
"""


class Installed(unittest.TestCase):
    def test_every_build_loads_from_the_installed_tree(self):
        prefix = os.environ.get("TAVRIX_INSTALL_PREFIX")
        if not prefix:
            self.skipTest("TAVRIX_INSTALL_PREFIX not set")
        environment = dict(os.environ)
        if os.environ.get("TAVRIX_TEST_INSTALLED"):
            package_home = sys.prefix
        else:
            package_home = prefix
            environment["PYTHONPATH"] = os.path.join(prefix, os.environ["TAVRIX_PYTHON_DIR"])
        for name in ("LD_LIBRARY_PATH", "TAVRIX_LIBRARY", "TAVRIX_LIBRARY_DIR", "TAVRIX_PREFIX"):
            environment.pop(name, None)
        done = subprocess.run([sys.executable, "-c", PROBE, prefix, package_home], env=environment,
                              capture_output=True, text=True, cwd=prefix)
        self.assertEqual(done.returncode, 0, done.stderr)
        loaded = dict(line.split() for line in done.stdout.splitlines())
        self.assertTrue(loaded["direct"].endswith(os.path.join("tavrix-direct", "libtavrix.so")))
        self.assertNotIn("tavrix-direct", loaded["threaded"])
        self.assertIn("libtavrix-session.so", loaded["session"])


if __name__ == "__main__":
    unittest.main()
