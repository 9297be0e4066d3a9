"""The network cases, and what each one's results must show.

A case names the link and its faults, and for each build how much traffic its
hosts make. The checks:

- answered share: each request that gets all its sends (the session's single
  lane with loss, its main lane without, the threaded build's hosts) is
  answered unless every one of its sends lost the request or the answer, so
  for a loss p each way and `sends` sends the share answered is
  q = 1 - (1 - (1 - p)^2)^sends. The count answered of n is binomial; it must
  lie within 4 standard deviations, sqrt(n q (1 - q)), of n q (half a count
  more for the whole numbers: with no loss every request is answered).
- answered sends (the session's main lane with loss, whose requests the
  session holds back after timeouts): each send is answered with (1 - p)^2,
  a trial of its own, so the answers of the sends its link record counts are
  binomial in the same way.
- wrong answers: none, of any kind (bytes of another block or length, an
  older version than one confirmed before the read, a write not stored, an
  unanswered read's buffer written after its call).
- accounting (session build): every datagram from the server that reached a
  session's port, as nftables counted it, was taken by a request, counted
  unmatched or counted refused, exactly; and the link record's answered and
  timed-out counts are the lane's.
- known wrong answers (threaded build, copies): the threaded build matches a
  read's answer by its header alone, so the copy of one read's answer that
  comes while the next read of the same block waits is taken as that read's
  answer (the legacy build's design: Mem_Read in docs/threaded/). Its hot
  lane's reads then return the block as it was before a write confirmed in
  between: counted and shown as KNOWN, not failed. A second hot lane follows
  the pages' advice for such a network, a pause between identical reads
  (10 ms here, a loaded machine's margin over the pages' millisecond): with
  copies right behind their originals it gets no wrong answer; with copies
  delayed by jitter they come after the pause, and its stale reads are KNOWN
  too. Every other check holds.
- copies (session build): the unmatched count is the number of copies, which
  is binomial over the answers with the copy share; within 4 standard
  deviations, and no copy refused.
"""
import math
from dataclasses import dataclass, field

SIGMAS = 4
THREADED_SENDS = 3  # the threaded build's sends, 1000 ms apart
THREADED_WAIT_MS = 1000


@dataclass
class Case:
    name: str
    what: str
    link: str = "veth"          # "veth", or "vde" through a wirefilter
    wire: tuple = ()            # the wirefilter's options
    loss: int = 0               # percent lost each way
    copies: int = 0             # percent of the server's datagrams sent twice
    slow: dict = None           # token bucket: rate (bits/s), burst, queue (bytes)
    mode: str = "traffic"       # or "link": cut and restore
    session: dict = field(default_factory=dict)
    threaded: dict = field(default_factory=dict)


CASES = [
    Case("loss10", "10 % of the datagrams lost each way", loss=10,
         session=dict(requests=400, wait_ms=50, sends=2, hot_reads=150, lengths="24,40,64,200",
                      single_requests=300, single_wait_ms=20),
         threaded=dict(processes=10, requests=20, hot_reads=20, lengths="24,40,64,200")),
    Case("loss30", "30 % of the datagrams lost each way", loss=30,
         session=dict(requests=400, wait_ms=50, sends=2, hot_reads=150, lengths="24,40,64,200",
                      single_requests=300, single_wait_ms=20),
         threaded=dict(processes=16, requests=10, hot_reads=10, lengths="24,40,64,200")),
    Case("jitter", "20 ms +- 15 ms each way, out of order", link="vde", wire=("-d", "20+15", "-N"),
         session=dict(requests=300, wait_ms=100, sends=2, hot_reads=40, lengths="24,40,64,200"),
         threaded=dict(processes=8, requests=25, hot_reads=25, lengths="24,40,64,200")),
    Case("copies", "20 % of the answers sent twice", copies=20,
         session=dict(requests=300, wait_ms=50, sends=2, hot_reads=200, lengths="24,40,64,200"),
         threaded=dict(processes=8, requests=25, hot_reads=50, lengths="24,40,64,200",
                       advised_gap_ms=10)),
    Case("copies-jitter", "20 % of the answers sent twice, each copy 20 ms +- 15 ms late",
         link="vde", wire=("-d", "20+15", "-N"), copies=20,
         session=dict(requests=300, wait_ms=100, sends=2, hot_reads=40, lengths="24,40,64,200"),
         threaded=dict(processes=8, requests=25, hot_reads=25, lengths="24,40,64,200",
                       advised_gap_ms=10, advice_falls_short=True)),
    Case("slow", "a 2 Mbit/s link with a queue", slow=dict(rate=2000000, burst=10000,
                                                          queue=200000),
         session=dict(requests=150, wait_ms=300, sends=2, hot_reads=30, threads=6,
                      lengths="1000,2000,4000"),
         threaded=dict(processes=4, requests=20, hot_reads=15, lengths="1000,2000,4000")),
    Case("cut", "the path cut and restored", mode="link",
         session=dict(wait_ms=50, sends=2), threaded=dict()),
]


def case_named(name):
    for case in CASES:
        if case.name == name:
            return case
    raise KeyError(name)


def predicted_share(loss_percent, sends):
    p = loss_percent / 100
    return 1 - (1 - (1 - p) ** 2) ** sends


def binomial_check(count, n, share):
    """(ok, expected, tolerance) for `count` of `n` against a binomial
    with `share`, within SIGMAS standard deviations and half a count."""
    expected = n * share
    tolerance = SIGMAS * math.sqrt(n * share * (1 - share)) + 0.5
    return abs(count - expected) <= tolerance, expected, tolerance


WRONG_KINDS = ("foreign", "stale", "wrong_length", "not_stored", "touched")


def wrong_answers(values, lane):
    return {kind: values.get("%s.%s" % (lane, kind), 0) for kind in WRONG_KINDS}


class Verdict:
    """The checks of one case, each with its line for the report."""

    def __init__(self):
        self.lines = []
        self.failed = []

    def check(self, ok, text):
        self.lines.append(("ok   " if ok else "FAIL ") + text)
        if not ok:
            self.failed.append(text)

    def known(self, count, text):
        """A wrong answer the build gives by its design: shown, not failed."""
        self.lines.append("KNOWN %d %s" % (count, text))

    def note(self, text):
        self.lines.append("     " + text)
