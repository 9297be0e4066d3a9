"""The test hosts (netlab_session_host, netlab_threaded_host) as the driver
runs them in the client's namespace: their report lines read with a
deadline, and the steps at which they wait for the driver answered."""
import os
import select
import subprocess
import time


class HostRun:
    """One host process, started through `lab` in the client's namespace.

    `command` is the host with its runner (wine for a Windows host) in front.
    Its lines `netlab NAME VALUE` become `values`, `netlab-note ...` lines
    `notes`; at a line `netlab-step NAME` the driver's `steps[NAME]()` runs
    and the host is told to go on."""

    def __init__(self, lab, command, steps=None):
        self.lab = lab
        self.steps = steps or {}
        self.process = lab.start(lab.client_ns, command, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.values = {}
        self.notes = []
        self.status = None
        self.stderr = ""
        self._pending = b""

    def _line(self, line):
        words = line.split(" ", 2)
        if words[0] == "netlab" and len(words) == 3:
            self.values[words[1]] = int(words[2])
        elif words[0] == "netlab-note":
            self.notes.append(line[len("netlab-note "):])
        elif words[0] == "netlab-step" and len(words) == 2:
            self.steps[words[1]]()
            self.process.stdin.write(b"go\n")
            self.process.stdin.flush()

    def finish(self, deadline):
        """Reads the host until it ends, or until `deadline` (time.monotonic())
        when it is killed by its id; returns its exit status. Output still
        open once it has ended (held by a program it started) is read as far
        as it has come."""
        out, err = self.process.stdout.fileno(), self.process.stderr.fileno()
        open_streams = {out, err}
        errors = b""
        while open_streams:
            ended = self.process.poll() is not None
            left = deadline - time.monotonic()
            if left <= 0 and not ended:
                self.process.kill()
                self.process.wait()
                raise RuntimeError("the host did not end in time: %s" % " ".join(self.process.args))
            ready, _, _ = select.select(list(open_streams), [], [], 0 if ended else min(left, 0.1))
            if ended and not ready:
                break
            for fd in ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    open_streams.discard(fd)
                elif fd == err:
                    errors += chunk
                else:
                    self._pending += chunk
                    *lines, self._pending = self._pending.split(b"\n")
                    for line in lines:
                        self._line(line.decode(errors="replace").rstrip("\r"))
        self.status = self.process.wait()
        self.stderr = errors.decode(errors="replace")
        return self.status


def run_hosts(lab, commands, seconds, steps=None):
    """Runs the hosts at once and waits for all; their HostRuns. A host that
    fails (status other than 0) fails the run."""
    deadline = time.monotonic() + seconds
    runs = [HostRun(lab, command, steps) for command in commands]
    for host in runs:
        if host.finish(deadline) != 0:
            raise RuntimeError("host exit status %d: %s\n%s" % (
                host.status, " ".join(host.process.args), host.stderr.strip()))
    return runs


def merged(runs):
    """The hosts' values, summed name by name."""
    total = {}
    for host in runs:
        for name, value in host.values.items():
            total[name] = total.get(name, 0) + value
    return total
