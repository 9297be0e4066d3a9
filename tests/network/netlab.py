#!/usr/bin/env python3
"""Runs one network case: builds the test network (netlab_lab.py), starts the
reference server in the server's namespace, sets the case's faults, runs the
build's hosts in the client's namespace and judges what they saw
(netlab_cases.py). Prints a report of the checks and the measures; exits 0
when every check held, 1 when one failed or the network could not be built.

  netlab.py --case NAME --build session|threaded --server PATH --host PATH
            [--wine-prefix PATH]   # a Windows host, run by wine in that prefix
  netlab.py --list

Needs root, iproute2 (ip netns, tc), nftables and vde2; without one of them
it fails, naming what is missing.
"""
import argparse
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
import netlab_cases as cases  # noqa: E402
import netlab_hosts as hosts  # noqa: E402
import netlab_lab as lab_module  # noqa: E402
import netlab_wine  # noqa: E402

MAIN_PORT, HOT_PORT, SINGLE_PORT = 40001, 40002, 40003  # a new namespace: every port is free
THREADED_HOT_PORT = 40100
HOST_SECONDS = 120


def session_traffic(lab, case, host, verdict, single_server_port):
    s = case.session
    host_args = ["--mode", "traffic", "--server", lab_module.SERVER_ADDRESS,
                 "--port", str(lab.server_port), "--main-port", str(MAIN_PORT),
                 "--hot-port", str(HOT_PORT), "--requests", str(s["requests"]),
                 "--lengths", s["lengths"], "--wait-ms", str(s["wait_ms"]),
                 "--sends", str(s["sends"]), "--hot-reads", str(s["hot_reads"]),
                 "--threads", str(s.get("threads", 8)), "--seed", "7"]
    lanes = [("main", "main", MAIN_PORT), ("hot", "hot_reads", HOT_PORT)]
    if s.get("single_requests"):
        host_args += ["--single-requests", str(s["single_requests"]),
                      "--single-wait-ms", str(s["single_wait_ms"]),
                      "--single-port", str(SINGLE_PORT),
                      "--single-server-port", str(single_server_port)]
        lanes.append(("single", "single", SINGLE_PORT))
    run = hosts.run_hosts(lab, [host + host_args], HOST_SECONDS)[0]
    v = run.values
    if s.get("single_requests"):
        # Loss: what the session lets out after a timeout holds the main lane's
        # requests back, so the share per request is the single lane's, and
        # the main lane's answers are judged per send.
        request_share(verdict, v, "single", case.loss, s["sends"])
        send_share(verdict, v, "main", case.loss)
        verdict.check(v["main.errors"] == 0, "main lane: no failure but timeouts and requests "
                      "held back (%d busy, %d errors)" % (v["main.busy"], v["main.errors"]))
    else:
        request_share(verdict, v, "main", case.loss, s["sends"])
    no_wrong_answers(verdict, run, ("main", "hot_reads", "hot_writes", "single"))
    verdict.check(v["hot_reads.errors"] + v["hot_writes.errors"] == 0,
                  "hot lane: no failure but timeouts and requests held back (%d errors, %d busy)"
                  % (v["hot_reads.errors"] + v["hot_writes.errors"],
                     v["hot_reads.busy"] + v["hot_writes.busy"]))
    verdict.note("hot lane: %d reads back to back, %d answered; %d writes, %d stored" % (
        v["hot_reads.requests"], v["hot_reads.answered"], v["hot_writes.requests"],
        v["hot_writes.answered"]))

    for session, lane, port in lanes:
        answered, timeouts = v[lane + ".answered"], v[lane + ".timeouts"]
        if session == "hot":
            answered += v["hot_writes.answered"]
            timeouts += v["hot_writes.timeouts"]
        came = lab.received(port)
        unmatched, refused = v[session + ".link.unmatched"], v[session + ".link.refused"]
        verdict.check(came == answered + unmatched + refused,
                      "%s session: %d datagrams in = %d taken + %d unmatched + %d refused" % (
                          session, came, answered, unmatched, refused))
        counted = (v[session + ".link.answered_first"] + v[session + ".link.answered_after_resend"],
                   v[session + ".link.timed_out"])
        verdict.check(counted == (answered, timeouts),
                      "%s session: its link record counts %d answered and %d timed out, as the "
                      "lane saw (%d, %d)" % ((session,) + counted + (answered, timeouts)))
    unmatched = v["main.link.unmatched"] + v["hot.link.unmatched"]
    answers = v["main.answered"] + v["hot_reads.answered"] + v["hot_writes.answered"]
    if case.copies:
        ok, expected, tolerance = cases.binomial_check(unmatched, answers, case.copies / 100)
        verdict.check(ok, "copies: %d unmatched of %d answers, expected %.1f +- %.1f" % (
            unmatched, answers, expected, tolerance))
        refused = v["main.link.refused"] + v["hot.link.refused"]
        verdict.check(refused == 0, "copies: none refused (%d)" % refused)
    else:
        verdict.note("unmatched: %d main, %d hot" % (v["main.link.unmatched"],
                                                     v["hot.link.unmatched"]))
    return v, [run]


def threaded_traffic(lab, case, host, verdict):
    t = case.threaded
    common = ["--server", lab_module.SERVER_ADDRESS, "--port", str(lab.server_port)]
    commands = [host + common + ["--mode", "sequential", "--local-port", str(MAIN_PORT + i),
                                 "--first-block", str(i * 64), "--blocks", "16",
                                 "--requests", str(t["requests"]), "--lengths", t["lengths"],
                                 "--seed", str(i + 1)]
                for i in range(t["processes"])]
    commands.append(host + common + ["--mode", "hot", "--lane", "hot",
                                     "--local-port", str(THREADED_HOT_PORT),
                                     "--hot-reads", str(t["hot_reads"])])
    if "advised_gap_ms" in t:
        # The pages' advice on a network that copies datagrams: a pause
        # between identical reads.
        commands.append(host + common + ["--mode", "hot", "--lane", "advised",
                                         "--local-port", str(THREADED_HOT_PORT + 1),
                                         "--hot-block", "2001", "--hot-reads", str(t["hot_reads"]),
                                         "--gap-ms", str(t["advised_gap_ms"])])
    runs = hosts.run_hosts(lab, commands, HOST_SECONDS)
    v = hosts.merged(runs)
    v["main.elapsed_ms"] = max(r.values.get("main.elapsed_ms", 0) for r in runs)
    request_share(verdict, v, "main", case.loss, cases.THREADED_SENDS)
    for run in runs:
        if "main.requests" in run.values:
            no_wrong_answers(verdict, run, ("main",))
        elif "hot_reads.requests" in run.values:
            known = {("hot_reads", "stale")} if case.copies else set()
            no_wrong_answers(verdict, run, ("hot_reads", "hot_writes"), known)
        else:
            known = {("advised_reads", "stale")} if t.get("advice_falls_short") else set()
            verdict.note("advised lane: %d ms between identical reads" % t["advised_gap_ms"])
            no_wrong_answers(verdict, run, ("advised_reads", "advised_writes"), known)
    verdict.note("hot lane: %d reads back to back, %d answered; %d writes, %d stored" % (
        v["hot_reads.requests"], v["hot_reads.answered"], v["hot_writes.requests"],
        v["hot_writes.answered"]))
    return v, runs


def network_losses(lab, case, verdict):
    """The network lost what the case says, each way: the share dropped of
    the datagrams seen is binomial with the loss."""
    for way, (seen, lost) in zip(("to the server", "to the client"), lab.losses()):
        ok, expected, tolerance = cases.binomial_check(lost, seen, case.loss / 100)
        verdict.check(ok, "the network lost %d of %d datagrams %s, expected %.1f +- %.1f" % (
            lost, seen, way, expected, tolerance))


def request_share(verdict, v, lane, loss, sends):
    """The lane's requests, each with all its sends, answered as the loss
    predicts; none failed otherwise."""
    n, answered = v[lane + ".requests"], v[lane + ".answered"]
    share = cases.predicted_share(loss, sends)
    ok, expected, tolerance = cases.binomial_check(answered, n, share)
    verdict.check(ok, "%s lane: answered %d of %d requests (%.1f %%), predicted %.1f %% +- %.1f %% "
                  "(loss %d %% each way, %d sends, %d sigma)" % (
                      lane, answered, n, 100 * answered / n, 100 * share, 100 * tolerance / n,
                      loss, sends, cases.SIGMAS))
    failures = v[lane + ".busy"] + v[lane + ".errors"]
    verdict.check(failures == 0, "%s lane: every request answered or timed out "
                  "(%d busy, %d errors)" % (lane, v[lane + ".busy"], v[lane + ".errors"]))


def send_share(verdict, v, lane, loss):
    """The lane's sends answered as the loss predicts: each send is answered
    when neither it nor its answer is lost, (1 - p)^2, however many sends
    each request made."""
    sent, answered = v[lane + ".link.sent"], v[lane + ".answered"]
    share = (1 - loss / 100) ** 2
    ok, expected, tolerance = cases.binomial_check(answered, sent, share)
    verdict.check(ok, "%s lane: %d of %d sends answered (%.1f %%), predicted %.1f %% +- %.1f %%" % (
        lane, answered, sent, 100 * answered / max(sent, 1), 100 * share,
        100 * tolerance / max(sent, 1)))


def no_wrong_answers(verdict, run, lanes, known=()):
    """No wrong answer in `lanes` but those of the (lane, kind) pairs in
    `known`, which are shown as known ones."""
    for lane in [lane for lane in lanes if lane + ".requests" in run.values]:
        wrong = cases.wrong_answers(run.values, lane)
        for kind in [kind for kind in wrong if (lane, kind) in known]:
            verdict.known(wrong.pop(kind), "%s: %s reads: the copy of an earlier read's answer "
                          "taken as a later read's (the threaded build matches answers by "
                          "their header alone)" % (lane, kind))
        verdict.check(sum(wrong.values()) == 0, "%s: no wrong answer (%s)" % (
            lane, ", ".join("%s %d" % item for item in wrong.items())))
    for note in run.notes:
        verdict.note("host: " + note)


def lanes_span(runs):
    """Seconds from the first lane's start to the last one's end, on the wall
    clock that the hosts share."""
    began = [value for run in runs for name, value in run.values.items()
             if name.endswith(".began_ms")]
    ended = [value for run in runs for name, value in run.values.items()
             if name.endswith(".ended_ms")]
    return (max(ended) - min(began)) / 1000


def slow_link_checks(lab, case, verdict, before, runs):
    after = lab.queue_record(lab.server_ns)
    sent = after["bytes"] - before["bytes"]
    drops = after.get("drops", 0) - before.get("drops", 0)
    slowest = case.slow["rate"] / 8  # bytes a second
    elapsed = lanes_span(runs)
    least = (sent - case.slow["burst"]) / slowest
    verdict.check(drops == 0, "slow link: the queue dropped nothing (%d)" % drops)
    verdict.check(elapsed >= 0.95 * least,
                  "slow link: %d bytes of answers took %.2f s, at least %.2f s at %d bit/s" % (
                      sent, elapsed, least, case.slow["rate"]))


def link_case(lab, case, build, host, verdict):
    steps = {"cut": lab.cut, "restore": lab.restore}
    common = ["--mode", "link", "--server", lab_module.SERVER_ADDRESS,
              "--port", str(lab.server_port)]
    if build == "session":
        s = case.session
        command = host + common + ["--main-port", str(MAIN_PORT), "--wait-ms",
                                   str(s["wait_ms"]), "--sends", str(s["sends"])]
    else:
        command = host + common + ["--local-port", str(MAIN_PORT)]
    v = hosts.run_hosts(lab, [command], HOST_SECONDS, steps)[0].values
    if build == "threaded":
        verdict.check(v["link.open.result"] == 16, "a read before the cut: 16 bytes (%d)"
                      % v["link.open.result"])
        verdict.check(v["link.cut.result"] == -1, "a read while cut: -1, no answer after "
                      "three sends (%d)" % v["link.cut.result"])
        verdict.check(v["link.restored.result"] == 16, "a read once restored: 16 bytes (%d)"
                      % v["link.restored.result"])
        return v
    expectations = [
        ("open", 1, 1, 1, "registered: 1 (new), link answering"),
        ("cut", -1, 2, 2, "read while cut: timeout, link not answering"),
        ("restored", 2, 1, 3, "registered again: 2 (known), link answering again"),
    ]
    for phase, result, state, events, what in expectations:
        got = (v["link.%s.result" % phase], v["link.%s.link.state" % phase],
               v["link.%s.events" % phase])
        verdict.check(got[0] == result and got[1] == state and got[2] >= events,
                      "%s (result %d, state %d, %d link events)" % ((what,) + got))
    in_a_row = v["link.cut.link.timeouts_in_a_row"]
    verdict.check(in_a_row >= 1 and v["link.restored.link.timeouts_in_a_row"] == 0,
                  "timeouts in a row: %d while cut, %d once restored" % (
                      in_a_row, v["link.restored.link.timeouts_in_a_row"]))
    heard = v["link.cut.link.ms_since_heard"]
    limit = s["wait_ms"] * s["sends"]
    verdict.check(heard >= limit, "nothing heard while cut: %d ms, at least the read's %d ms"
                  % (heard, limit))
    return v


def run_case(case, build, server, host, wine):
    verdict = cases.Verdict()
    command = wine.command([host]) if wine else [host]
    started = time.monotonic()
    with lab_module.Lab(case.link, case.wire) as lab:
        if wine:
            wine.start(lab)
        lab.start_server(server)
        # The session's single lane has a server of its own.
        single_server_port = lab.start_server(server) if build == "session" else None
        lab.set_faults(case.loss, case.copies, (MAIN_PORT, HOT_PORT, SINGLE_PORT))
        if case.slow:
            lab.slow_link(case.slow["rate"], case.slow["burst"], case.slow["queue"])
            before = lab.queue_record(lab.server_ns)
        if case.mode == "link":
            link_case(lab, case, build, command, verdict)
        else:
            if build == "session":
                v, runs = session_traffic(lab, case, command, verdict, single_server_port)
            else:
                v, runs = threaded_traffic(lab, case, command, verdict)
            if case.loss:
                network_losses(lab, case, verdict)
            if case.slow:
                slow_link_checks(lab, case, verdict, before, runs)
            verdict.note("main lane: %d requests (%d reads, %d writes) in %.2f s" % (
                v["main.requests"], v["main.reads"], v["main.writes"],
                v["main.elapsed_ms"] / 1000))
    verdict.note("case run time %.1f s" % (time.monotonic() - started))
    return verdict


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--case")
    parser.add_argument("--build", choices=("session", "threaded"))
    parser.add_argument("--server")
    parser.add_argument("--host")
    parser.add_argument("--wine-prefix")
    parser.add_argument("--list", action="store_true")
    options = parser.parse_args()
    if options.list:
        for case in cases.CASES:
            print("%-14s %s" % (case.name, case.what))
        return 0
    case = cases.case_named(options.case)
    title = "network case %s (%s), %s build%s" % (
        case.name, case.what, options.build, " under wine" if options.wine_prefix else "")
    missing = lab_module.missing_requirements()
    if missing:
        print("%s: FAIL: the test network cannot be built without %s" % (
            title, "; ".join(missing)))
        return 1
    lab_module.sweep_leftovers()
    print(title)
    wine = netlab_wine.Wine(options.wine_prefix) if options.wine_prefix else None
    try:
        if wine:
            wine.take()
        verdict = run_case(case, options.build, options.server, options.host, wine)
    except (RuntimeError, OSError, subprocess.SubprocessError) as error:
        print("FAIL the case could not run: %s" % error)
        return 1
    except KeyError as error:
        print("FAIL a host's report lacks %s" % error)
        return 1
    finally:
        if wine:
            wine.release()
    for line in verdict.lines:
        print("  " + line)
    print("%s: %s" % (case.name, "FAIL: " + "; ".join(verdict.failed) if verdict.failed
                      else "all checks held"))
    return 1 if verdict.failed else 0


if __name__ == "__main__":
    sys.exit(main())
