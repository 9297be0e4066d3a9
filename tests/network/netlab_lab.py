"""The test network: two network namespaces of this run's own, the server's
and the client's, joined by a veth pair or, for delay and jitter, through two
vde switches (a tap in each namespace) and a wirefilter between them. Faults
are set on it with nftables (loss on the input hooks, copies of answers on the
server's output hook, a cut) and tc (a token bucket for a slow link).

Everything it makes carries the run's process id in its name and goes at the
end, also when the run fails: the namespaces, and the processes it started,
each stopped by its own id. A run that was killed before it could clean up
leaves namespaces named after a process that is gone; the next run removes
them (sweep_leftovers).
"""
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

PREFIX = "tvxnet"
SERVER_ADDRESS = "198.18.0.1"  # the benchmarking range, and only inside the namespaces
CLIENT_ADDRESS = "198.18.0.2"
INTERFACE = "lab0"
TOOLS = {  # what the lab runs, and the Debian package that has it
    "ip": "iproute2", "tc": "iproute2", "nft": "nftables",
    "vde_switch": "vde2", "wirefilter": "vde2",
}
PR_SET_PDEATHSIG = 1


def missing_requirements():
    """What the lab cannot do without, as words for a failure message; empty
    when all is there."""
    missing = []
    if os.geteuid() != 0:
        missing.append("root (network namespaces; running as uid %d)" % os.geteuid())
    for tool, package in TOOLS.items():
        if shutil.which(tool) is None:
            missing.append("%s (Debian package %s)" % (tool, package))
    if not missing:
        probe = "%s-%d-probe" % (PREFIX, os.getpid())
        made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
        if made.returncode != 0:
            missing.append("ip netns add: %s" % made.stderr.strip())
        else:
            subprocess.run(["ip", "netns", "delete", probe], capture_output=True)
    return missing


def _die_with_parent():
    # A child outlives a driver that was killed (SIGKILL from a test timeout)
    # only until the kernel tells it: then it ends too.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def _process_alive(pid):
    if pid == os.getpid():
        return False  # a dead run's id, now this run's: nothing of this run is built yet
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def sweep_leftovers():
    """Removes the namespaces and folders of runs whose driver is gone, with
    what still runs in those namespaces (processes those runs started)."""
    listing = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    for namespace, pid in re.findall(r"^(%s-(\d+)-\w+)" % PREFIX, listing, re.M):
        if not _process_alive(int(pid)):
            _end_processes_in(namespace)
            subprocess.run(["ip", "netns", "delete", namespace], capture_output=True)
    temporary = tempfile.gettempdir()
    for name in os.listdir(temporary):
        match = re.fullmatch(r"%s-(\d+)-\w+" % PREFIX, name)
        if match and not _process_alive(int(match.group(1))):
            shutil.rmtree(os.path.join(temporary, name), ignore_errors=True)


def _end_processes_in(namespace):
    """Kills, by id, what still runs in one of the lab's namespaces: programs
    that the lab's own processes started (wine's services)."""
    for _ in range(50):
        pids = subprocess.run(["ip", "netns", "pids", namespace], capture_output=True,
                              text=True).stdout.split()
        if not pids:
            return
        for leftover in pids:
            try:
                os.kill(int(leftover), signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.02)


def _table(name, chains, counters=()):
    """An nftables table of family ip: `chains` as (name, hook, priority,
    rules), empty rules left out, and named counters."""
    lines = ["table ip %s {" % name]
    lines += ["  counter %s { }" % counter for counter in counters]
    for chain, hook, priority, rules in chains:
        lines.append("  chain %s {" % chain)
        lines.append("    type filter hook %s priority %d; policy accept;" % (hook, priority))
        lines += ["    " + rule for rule in rules if rule]
        lines.append("  }")
    lines.append("}")
    return "\n".join(lines) + "\n"


def run(*command, check=True):
    result = subprocess.run(list(command), capture_output=True, text=True)
    if check and result.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(command), result.returncode,
                                                result.stderr.strip()))
    return result.stdout


class Lab:
    """The two namespaces and the link between them; use with `with`.

    link "veth": a veth pair. link "vde": a tap in each namespace, each on a
    vde switch of its own, the switches joined by a wirefilter with
    `wire_options` (its -d, -N, ... options)."""

    def __init__(self, link="veth", wire_options=()):
        self.link = link
        self.wire_options = list(wire_options)
        self.server_ns = "%s-%d-server" % (PREFIX, os.getpid())
        self.client_ns = "%s-%d-client" % (PREFIX, os.getpid())
        self.processes = []  # every process started, stopped by id at the end
        self.closing = []  # what runs first at the end
        self.folder = None
        self.server_ports = []  # of each server started, the first one's first

    # ---- building and removing

    def __enter__(self):
        try:
            self._build()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _build(self):
        self.folder = tempfile.mkdtemp(prefix="%s-%d-" % (PREFIX, os.getpid()))
        for namespace in (self.server_ns, self.client_ns):
            run("ip", "netns", "add", namespace)
            run("ip", "-n", namespace, "link", "set", "lo", "up")
        if self.link == "veth":
            run("ip", "link", "add", INTERFACE, "netns", self.server_ns, "type", "veth",
                "peer", "name", INTERFACE, "netns", self.client_ns)
        else:
            self._build_vde()
        for namespace, address in ((self.server_ns, SERVER_ADDRESS),
                                   (self.client_ns, CLIENT_ADDRESS)):
            run("ip", "-n", namespace, "addr", "add", address + "/24", "dev", INTERFACE)
            run("ip", "-n", namespace, "link", "set", INTERFACE, "up")

    def _build_vde(self):
        switches = []
        for namespace, name in ((self.server_ns, "server"), (self.client_ns, "client")):
            folder = os.path.join(self.folder, name + ".switch")
            # A switch reads its console on standard input and ends when it
            # closes: the pipe stays open while the lab lives.
            self.start(namespace, ["vde_switch", "-s", folder, "-t", INTERFACE],
                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
            switches.append(folder)
        for namespace, folder in zip((self.server_ns, self.client_ns), switches):
            self.await_ready(lambda: os.path.exists(os.path.join(folder, "ctl")) and
                        run("ip", "-n", namespace, "link", "show", INTERFACE, check=False),
                        "the vde switch in %s" % namespace)
        self.start(None, ["wirefilter", "-v", "%s:%s" % tuple(switches), *self.wire_options],
                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)

    def before_close(self, step):
        self.closing.append(step)

    def close(self):
        """Stops every process the lab started, by id, then what those started
        in its namespaces, and removes the namespaces and the lab's folder."""
        for step in reversed(self.closing):
            step()
        self.closing = []
        for process in reversed(self.processes):
            if process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.kill(process.pid, signal.SIGKILL)
                    process.wait()
            for stream in (process.stdin, process.stdout):
                if stream:
                    stream.close()
        self.processes = []
        for namespace in (self.server_ns, self.client_ns):
            _end_processes_in(namespace)
            subprocess.run(["ip", "netns", "delete", namespace], capture_output=True)
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    @staticmethod
    def await_ready(ready, what, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if ready():
                return
            time.sleep(0.01)
        raise RuntimeError("%s was not ready within %d s" % (what, seconds))

    # ---- processes

    def command(self, namespace, argv):
        return ["ip", "netns", "exec", namespace, *argv] if namespace else list(argv)

    def start(self, namespace, argv, **options):
        """Starts `argv` in `namespace` (None: this one); stopped at close."""
        options.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(self.command(namespace, argv), preexec_fn=_die_with_parent,
                                   **options)
        self.processes.append(process)
        return process

    @property
    def server_port(self):
        return self.server_ports[0]

    def start_server(self, server, area_bytes="16M"):
        """A tavrix-server in the server's namespace (each with a memory of its
        own); its port once it is ready and the path to it carries."""
        process = self.start(self.server_ns, [server, "--address", SERVER_ADDRESS, "--port", "0",
                                              "--area-size", area_bytes],
                             stdout=subprocess.PIPE, text=True)
        line = process.stdout.readline()  # the ready line, or end of file when it failed
        match = re.fullmatch(r"tavrix-server listening on [\d.]+:(\d+)\n", line)
        if not match:
            raise RuntimeError("no ready line from tavrix-server: %r" % line)
        port = int(match.group(1))
        self.server_ports.append(port)
        self.await_ready(lambda: self._path_answers(port), "the path to the server")
        return port

    def _ports(self):
        return "{ %s }" % ", ".join(str(port) for port in self.server_ports)

    def _path_answers(self, port):
        # A read of 0 bytes at address 0 of area 0, sent from the client's
        # namespace: the server answers it once the link carries both ways.
        probe = ("import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);"
                 "s.settimeout(0.2);s.sendto(bytes([1,0,0,0,0,0,0,0]),"
                 "('%s',%d));print(s.recv(64)[0])" % (SERVER_ADDRESS, port))
        answer = subprocess.run(self.command(self.client_ns, ["python3", "-c", probe]),
                                capture_output=True, text=True)
        return answer.stdout.strip() == "2"

    # ---- faults

    def nft(self, namespace, rules):
        loaded = subprocess.run(self.command(namespace, ["nft", "-f", "-"]), input=rules,
                                text=True, capture_output=True)
        if loaded.returncode != 0:
            raise RuntimeError("nft in %s: %s\n%s" % (namespace, loaded.stderr.strip(), rules))

    def set_faults(self, loss_percent=0, copy_percent=0, counted_ports=()):
        """Loss of `loss_percent` of the datagrams each way, dropped on the
        receiving side's input hook (a drop on output would fail the send
        instead) and counted (`losses`), copies of `copy_percent` of the
        server's datagrams, made on its output hook, and a counter of what
        reaches each client port (`received`). They apply to every server
        started so far."""
        ports = self._ports()

        def drop(direction):
            if not loss_percent:
                return []
            return ["iifname %s udp %s %s counter name seen" % (INTERFACE, direction, ports),
                    "iifname %s udp %s %s numgen random mod 1000 < %d counter name lost drop"
                    % (INTERFACE, direction, ports, loss_percent * 10)]

        copy = ("oifname %s udp sport %s numgen random mod 100 < %d dup to %s device %s" %
                (INTERFACE, ports, copy_percent, CLIENT_ADDRESS, INTERFACE)
                if copy_percent else "")
        self.nft(self.server_ns, _table("netlab", [
            ("input", "input", 0, drop("dport")),
            ("output", "output", 0, [copy])], counters=["seen", "lost"]))
        self.nft(self.client_ns, _table("netlab", [
            ("input", "input", 0, drop("sport") + [
                "iifname %s udp sport %s udp dport %d counter name port%d" % (
                    INTERFACE, ports, p, p) for p in counted_ports])],
            counters=["seen", "lost"] + ["port%d" % p for p in counted_ports]))

    def _counter(self, namespace, name):
        listing = json.loads(run(*self.command(namespace, [
            "nft", "-j", "list", "counter", "ip", "netlab", name])))
        for item in listing["nftables"]:
            if "counter" in item:
                return item["counter"]["packets"]
        raise RuntimeError("no counter %s in %s" % (name, namespace))

    def losses(self):
        """(datagrams seen, datagrams dropped) on the way to the server and on
        the way to the client."""
        return [(self._counter(ns, "seen"), self._counter(ns, "lost"))
                for ns in (self.server_ns, self.client_ns)]

    def received(self, port):
        """Datagrams from the server that reached client port `port`."""
        return self._counter(self.client_ns, "port%d" % port)

    def cut(self):
        """Drops every datagram between server and client, both ways."""
        for namespace, direction in ((self.server_ns, "dport"), (self.client_ns, "sport")):
            self.nft(namespace, _table("netcut", [("input", "input", -10, [
                "iifname %s udp %s %s drop" % (INTERFACE, direction, self._ports())])]))

    def restore(self):
        for namespace in (self.server_ns, self.client_ns):
            run(*self.command(namespace, ["nft", "delete", "table", "ip", "netcut"]))

    def slow_link(self, rate_bits, burst_bytes, queue_bytes):
        """A token bucket on both sides' sending queues: `rate_bits` a second,
        bursts of `burst_bytes`, and room for `queue_bytes` waiting."""
        for namespace in (self.server_ns, self.client_ns):
            run(*self.command(namespace, [
                "tc", "qdisc", "add", "dev", INTERFACE, "root", "tbf", "rate", str(rate_bits),
                "burst", str(burst_bytes), "limit", str(queue_bytes)]))

    def queue_record(self, namespace):
        """The server side's token bucket record: bytes sent and drops."""
        shown = json.loads(run(*self.command(namespace, [
            "tc", "-s", "-j", "qdisc", "show", "dev", INTERFACE])))
        for qdisc in shown:
            if qdisc.get("kind") == "tbf":
                return qdisc
        raise RuntimeError("no token bucket on %s in %s" % (INTERFACE, namespace))
