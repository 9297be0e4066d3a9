"""Windows hosts under wine in the client's namespace.

Wine makes a program's sockets in its server process (wineserver), so the
server must run in the client's namespace too: a wine prefix of the suite's
own, whose server each case starts there and ends with the case. A lock on
the prefix keeps two runs from sharing it.
"""
import fcntl
import os
import subprocess
import time

ENVIRONMENT = {
    "WINEDEBUG": "-all",
    # No .NET or HTML runtimes offered, no debugger on a crash (with it a
    # crashed program can end with status 0): as cmake/wine-run.sh.
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winedbg.exe=d",
}
LOCK_SECONDS = 600


class Wine:
    def __init__(self, prefix):
        self.prefix = os.path.abspath(prefix)
        self.lock = None
        self.lab = None

    def environment(self):
        return ["env", "WINEPREFIX=" + self.prefix] + ["%s=%s" % item for item in
                                                      ENVIRONMENT.items()]

    def command(self, argv):
        """`argv` (a Windows program and its arguments) run by wine."""
        return self.environment() + ["wine", *argv]

    def take(self):
        """Waits for the prefix to be free of other runs, then ends any server
        of it still running (the prefix is the suite's alone)."""
        if not os.path.isdir(self.prefix):
            raise RuntimeError("no wine prefix at %s" % self.prefix)
        self.lock = open(os.path.join(self.prefix, "netlab.lock"), "w")
        deadline = time.monotonic() + LOCK_SECONDS
        while True:
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise RuntimeError("the wine prefix %s stayed in use" % self.prefix)
                time.sleep(0.1)
        subprocess.run(self.environment() + ["wineserver", "-k"], capture_output=True)
        subprocess.run(self.environment() + ["wineserver", "-w"], capture_output=True,
                       timeout=30)

    def start(self, lab):
        """The prefix's server in the client's namespace, stopped with `lab`."""
        self.lab = lab
        # The prefix names its server's folder in this file; a new server
        # writes it anew once it listens.
        named = os.path.join(self.prefix, "wineserver")
        if os.path.exists(named):
            os.unlink(named)
        lab.start(lab.client_ns, self.environment() + ["wineserver", "-f", "-p"])
        stat = os.stat(self.prefix)
        lab.await_ready(lambda: self._listening(named, stat), "the wine server")
        lab.before_close(self.stop)
        # The first program of a server starts wine's services, which live on
        # with the output they were given: started here, apart from any
        # host's output, they hold none of it open.
        subprocess.run(lab.command(lab.client_ns, self.command(["cmd", "/c", "exit"])),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)

    @staticmethod
    def _listening(named, stat):
        try:
            with open(named) as f:
                folder = f.read().strip()
        except OSError:
            return False
        return os.path.exists(os.path.join("/tmp", folder, "server-%x-%x" % (
            stat.st_dev, stat.st_ino), "socket"))

    def stop(self):
        """Ends the server and every program of the prefix."""
        subprocess.run(self.lab.command(self.lab.client_ns, self.environment() +
                                        ["wineserver", "-k"]), capture_output=True)

    def release(self):
        if self.lock:
            self.lock.close()
            self.lock = None
