#!/usr/bin/env python3
"""The host under hostile peers and careless users, one scenario at a time,
each bounded in time and on loopback only:

  idle-leave   3,000 idle terminal-socket connections opened, then closed at
               once (a departure must not cost a snapshot to every other
               client; past the connection cap a client is refused)
  slow-heads   600 plain HTTP requests from a gate identity that has not
               paired, each sending its head a byte a second (they must not
               hold the blocking pool that terminal commands use)
  stalled      30 paired devices attached to a session printing `yes` that
               stop reading (the bytes queued for all clients together are
               bounded, and memory goes back afterwards)
  connect-flood  800 connections a second to the loopback listener, held
               open, from another user when run as root (dropped unread),
               else from this user (capped while they wait for a header)

  bench/host_abuse.py [--exe build/src/quorvane] [--seconds 15] [--settle 60]
                      [--only idle-leave,slow-heads,...]

For each scenario it prints the longest time `quorvane ls` went unanswered
while the load ran (goal: within 2 s) beside the longest of ten `ls` just
before it (what the machine itself costs a command, the baseline), and the
host's resident memory before (the baseline), at its peak and `--settle`
seconds after the load ended (goals: never past 1 GB; back within 20% of
the baseline). The host runs on
a private runtime, data and home folder, with a small gate written by this
script that forwards each connection behind the gate's header line
(bench/gate_peers.py).
"""

import argparse
import multiprocessing
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

from gate_peers import BenchHost, rss_mib, sign_in

STALLED = 30
GOAL_LS_S, GOAL_PEAK_MIB, GOAL_BACK = 2.0, 1024, 0.20

def ls_once(exe, env):
    """One `quorvane ls`: how long it took and whether it answered."""
    start = time.monotonic()
    try:
        done = subprocess.run([exe, "ls"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        ok = done.returncode == 0
    except subprocess.TimeoutExpired:
        ok = False
    return time.monotonic() - start, ok


def ls_idle(exe, env, runs=10):
    """The longest of a few `ls` with no load: what the machine itself costs
    a command now, the baseline the figures under load are read against."""
    return max(ls_once(exe, env)[0] for _ in range(runs))


class Watch:
    """While the load runs: `quorvane ls` again and again (the longest wait
    for an answer, a failure counting as its whole wait) and the host's
    memory every half second."""

    def __init__(self, exe, env, pid):
        self.exe, self.env, self.pid = exe, env, pid
        self.longest, self.failures, self.peak = 0.0, 0, rss_mib(pid)
        self.running = True
        self.threads = [threading.Thread(target=self._ls), threading.Thread(target=self._memory)]
        for t in self.threads:
            t.start()

    def _ls(self):
        while self.running:
            took, ok = ls_once(self.exe, self.env)
            self.longest = max(self.longest, took)
            self.failures += not ok
            time.sleep(0.2)

    def _memory(self):
        while self.running:
            self.peak = max(self.peak, rss_mib(self.pid))
            time.sleep(0.5)

    def stop(self):
        self.running = False
        for t in self.threads:
            t.join()


def idle_leave(ctx, seconds):
    sockets = []
    refused = 0
    path = ctx["tty"]
    for _ in range(3000):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            sockets.append(s)
        except OSError:
            refused += 1
            s.close()
    time.sleep(min(seconds, 5))
    # A refused connection has its one line waiting already.
    for s in sockets:
        s.setblocking(False)
        try:
            if b"TOO_MANY_CLIENTS" in s.recv(4096):
                refused += 1
        except OSError:
            pass
    for s in sockets:
        s.close()
    time.sleep(seconds)
    return "connections refused past the cap: %d of 3000" % refused


def slow_heads(ctx, seconds):
    sockets = []
    answered = {}
    for i in range(600):
        try:
            s = socket.create_connection(("127.0.0.1", ctx["gate"]))
            s.sendall(b"KEY SHA256:bench-stranger-%d pairing\n" % i)
            s.sendall(b"G")
            sockets.append(s)
        except OSError:
            pass
    head = b"ET /file HTTP/1.1\r\nHost: x\r\n\r\n"
    end = time.monotonic() + seconds
    at = 0
    while time.monotonic() < end and at < len(head):
        for s in sockets:
            try:
                s.sendall(head[at:at + 1])
            except OSError:
                pass
        at += 1
        time.sleep(1)
    for s in sockets:
        s.settimeout(0.05)
        try:
            status = s.recv(64).split(b"\r\n")[0].decode(errors="replace")
        except OSError:
            status = "(none)"
        answered[status] = answered.get(status, 0) + 1
        s.close()
    return "answers: " + ", ".join("%s x%d" % (k or "(closed)", v) for k, v in answered.items())


def stalled(ctx, seconds):
    port = ctx["gate"]
    boss = sign_in(port, 0)
    boss.send({"type": "session.create", "requestId": "s", "projectId": ctx["project"],
               "cols": 120, "rows": 40})
    snapshot = boss.until("s")["snapshot"]
    session = next(s["id"] for s in snapshot["sessions"] if s["id"] not in ctx["sessions"])
    ctx["sessions"].append(session)
    clients = []
    for i in range(1, STALLED + 1):
        ws = sign_in(port, i)
        ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        ws.send({"type": "session.attach", "requestId": "a", "sessionId": session,
                 "cols": 120, "rows": 40})
        clients.append(ws)
    boss.send({"type": "session.input", "sessionId": session, "data": "yes\r"})
    time.sleep(seconds)
    boss.send({"type": "session.input", "sessionId": session, "data": "\x03"})
    closed = 0
    for ws in clients:
        ws.sock.settimeout(2)
        try:
            while True:
                ws.recv()
        except (EOFError, ConnectionResetError):
            closed += 1
        except (socket.timeout, OSError):
            pass
        ws.sock.close()
    boss.send({"type": "session.close", "requestId": "c", "sessionId": session})
    boss.sock.close()
    return "stalled clients the host let go of: %d of %d" % (closed, STALLED)


def flood_worker(address, seconds, as_other):
    if as_other:
        os.setgid(65534)
        os.setuid(65534)
    held, failed = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        tick = time.monotonic()
        for _ in range(80):
            s = socket.socket()
            s.setblocking(False)
            try:
                s.connect_ex(address)
                held.append(s)
            except OSError:
                failed += 1
                s.close()
        time.sleep(max(0.0, 0.1 - (time.monotonic() - tick)))
    # Hold them a little longer, then go.
    time.sleep(2)
    open_now = 0
    for s in held:
        try:
            s.setblocking(False)
            data = s.recv(1)
            open_now += 0 if data == b"" else 1
        except BlockingIOError:
            open_now += 1
        except OSError:
            pass
        s.close()
    print("  flood: %d connections made, %d still open at the end, %d failed" % (
        len(held), open_now, failed), flush=True)


def connect_flood(ctx, seconds):
    host, port = ctx["app"].rsplit(":", 1)
    as_other = os.geteuid() == 0
    worker = multiprocessing.Process(target=flood_worker,
                                     args=((host, int(port)), seconds, as_other))
    worker.start()
    worker.join(seconds + 60)
    return "from %s" % ("another user (nobody)" if as_other else "this user")


SCENARIOS = [("idle-leave", idle_leave), ("slow-heads", slow_heads), ("stalled", stalled),
             ("connect-flood", connect_flood)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default="build/src/quorvane")
    parser.add_argument("--seconds", type=int, default=15)
    parser.add_argument("--settle", type=int, default=60)
    parser.add_argument("--only", default="")
    opts = parser.parse_args()
    exe = os.path.abspath(opts.exe)
    chosen = [s for s in SCENARIOS if not opts.only or s[0] in opts.only.split(",")]

    bench = BenchHost(opts.exe, STALLED + 1, "host-abuse-")
    os.chmod(bench.root, 0o755)  # the flood's other user only connects, never reads here
    exe, env = bench.exe, bench.env
    bench.start()
    host, port = bench.process, bench.port
    rows = []
    try:
        boss = sign_in(port, 0)
        project = bench.create_project(boss, "load")
        boss.sock.close()
        tty = bench.path("run", "quorvane-%d" % os.getuid(), "quorvane-tty.sock")
        ctx = {"gate": port, "app": bench.app, "tty": tty, "project": project, "sessions": []}
        for name, run in chosen:
            baseline = rss_mib(host.pid)
            idle = ls_idle(exe, env)
            watch = Watch(exe, env, host.pid)
            try:
                note = run(ctx, opts.seconds)
            except Exception as error:  # a figure, not a crash of the bench
                note = "failed: %s" % error
            watch.stop()
            time.sleep(opts.settle)
            final = rss_mib(host.pid)
            rows.append((name, idle, watch.longest, watch.failures, baseline, watch.peak, final,
                         note))
            print("%-14s ls idle %.2f s, longest under load %.2f s (%d failed), memory MiB: "
                  "baseline %.0f, peak %.0f, final %.0f  [%s]" % rows[-1], flush=True)
    finally:
        bench.stop()

    print()
    met = True
    for name, idle, longest, failures, baseline, peak, final, _ in rows:
        back = final <= baseline * (1 + GOAL_BACK)
        ok = longest <= GOAL_LS_S and failures == 0 and peak <= GOAL_PEAK_MIB and back
        met &= ok
        print("%-14s %s  ls %.2f s (%.1fx idle), peak %.0f MiB, final/baseline %.2f" % (
            name, "meets the goals" if ok else "MISSES a goal", longest,
            longest / idle if idle else 0, peak, final / baseline if baseline else 0))
    shutil.rmtree(bench.root, ignore_errors=True)
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
