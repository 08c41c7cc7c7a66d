#!/usr/bin/env python3
"""Remote clients under load: 50 WebSocket clients of paired devices, signed
in through a stand-in gate the host launches itself, attached five to a
session to 10 sessions that print as fast as they can, for 30 seconds. One
more client attaches and then stops reading.

  bench/remote_load.py [--exe build/src/quorvane] [--seconds 30] [--attach-during-flood]

Reported: the host's resident memory over the run (it must level off, not
grow with the bytes sent), each reading client's bytes and whether every
"session.output" began exactly where the one before ended, and whether the
client that stopped reading was closed while the others kept their pace.
Output that arrives before the attach's reply is read after the replay,
as a client does. An output off its expected offset is "covered" (all of
it was in the replay already: fanned out while the replay was made; a
client skips it), "overlap" (partly so), or a "gap" (bytes skipped: lost
output). A reader the host closed for falling behind
is counted as dropped, not as gaps.

The host runs on a private runtime, data and home folder; its gate is the
small forwarder of bench/gate_peers.py, launched by the host as its gate.
"""

import argparse
import multiprocessing
import shutil
import socket
import time

from gate_peers import BenchHost, rss_mib, sign_in

CLIENTS, SESSIONS = 50, 10
FLOOD = "while :; do seq 1 5000; done\r"

def reader(port, index, session, seconds, results):
    """One client: attach, then check every output's offset until time is up."""
    try:
        ws = sign_in(port, index)
        ws.send({"type": "session.attach", "requestId": "a", "sessionId": session,
                 "cols": 120, "rows": 40})
        # Output fanned out while the replay was being made may come before
        # the reply: it is kept and read after the replay, as a client does.
        early = []
        while True:
            message = ws.recv()
            if message.get("requestId") == "a":
                break
            early.append(message)
        expected = message["endOffset"]
        received, outputs = 0, 0
        odd = {"covered": 0, "overlap": 0, "gap": 0}
        firsts = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            message = early.pop(0) if early else ws.recv()
            if message.get("type") != "session.output" or message["sessionId"] != session:
                continue
            size = len(message["data"].encode())
            offset = message["offset"]
            outputs += 1
            if offset != expected:
                # A client keeps only what lies past what it has (as the
                # page's merge queue does); only bytes skipped are lost.
                kind = ("covered" if offset + size <= expected else
                        "overlap" if offset < expected else "gap")
                odd[kind] += 1
                if len(firsts) < 3:
                    firsts.append("%s at output %d: offset %d, expected %d, %d bytes" % (
                        kind, outputs, offset, expected, size))
            received += max(0, offset + size - max(offset, expected))
            expected = max(expected, offset + size)
        results.put((index, "ok", received, outputs, odd, firsts))
    except EOFError:
        # The host let the client go (it fell too far behind): a drop.
        results.put((index, "closed", 0, 0, {}, []))
    except Exception as error:  # reported, not raised: one client's failure is a figure
        results.put((index, "failed: %s" % error, 0, 0, {}, []))


def stalled(port, index, session, seconds, results):
    """Attaches, then reads nothing; at the end drains and tells whether the
    host had closed it."""
    ws = sign_in(port, index)
    ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    ws.send({"type": "session.attach", "requestId": "a", "sessionId": session,
             "cols": 120, "rows": 40})
    time.sleep(seconds)
    ws.sock.settimeout(5)
    closed = False
    try:
        while True:
            ws.recv()
    except (EOFError, ConnectionResetError):
        closed = True
    except socket.timeout:
        closed = False
    results.put((index, "closed" if closed else "still open", 0, 0, {}, []))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default="build/src/quorvane")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--attach-during-flood", action="store_true",
                        help="start the floods first, then attach the clients (as a phone "
                        "opens a busy terminal): each attach's replay then races the output")
    opts = parser.parse_args()
    bench = BenchHost(opts.exe, CLIENTS + 1, "remote-load-")
    bench.start()
    port = bench.port
    try:
        boss = sign_in(port, 0)
        project = bench.create_project(boss, "load")
        sessions = []
        for i in range(SESSIONS):
            boss.send({"type": "session.create", "requestId": "s%d" % i, "projectId": project,
                       "cols": 120, "rows": 40})
            snapshot = boss.until("s%d" % i)["snapshot"]
            ids = [s["id"] for s in snapshot["sessions"] if s["id"] not in sessions]
            sessions.append(ids[0])

        results = multiprocessing.Queue()
        workers = [multiprocessing.Process(target=reader, args=(
            port, i, sessions[i % SESSIONS], opts.seconds, results)) for i in range(CLIENTS)]
        workers.append(multiprocessing.Process(target=stalled, args=(
            port, CLIENTS, sessions[0], opts.seconds, results)))
        def flood():
            for session in sessions:
                boss.send({"type": "session.input", "sessionId": session, "data": FLOOD})
        if opts.attach_during_flood:
            flood()
            time.sleep(1)
        for worker in workers:
            worker.start()
        time.sleep(2)  # every client signed in and attached
        if not opts.attach_during_flood:
            flood()
        memory = []
        start = time.monotonic()
        while time.monotonic() - start < opts.seconds:
            memory.append(rss_mib(bench.process.pid))
            time.sleep(1)
        for session in sessions:
            boss.send({"type": "session.input", "sessionId": session, "data": "\x03"})
        rows = sorted(results.get(timeout=120) for _ in workers)
        for worker in workers:
            worker.join(timeout=30)
    finally:
        bench.stop()

    readers = [r for r in rows if r[0] < CLIENTS]
    received = sorted(r[2] for r in readers)
    print("host memory (MiB): first %.1f, peak %.1f, last %.1f" % (
        memory[0], max(memory), memory[-1]))
    print("memory each 5 s (MiB): %s" % " ".join("%.0f" % m for m in memory[::5]))
    print("readers: %d ok, %d closed, %d failed" % (
        sum(r[1] == "ok" for r in readers), sum(r[1] == "closed" for r in readers),
        sum(r[1].startswith("failed") for r in readers)))
    for r in readers:
        if r[1].startswith("failed"):
            print("  client %d %s" % (r[0], r[1]))
    print("bytes per reader (MB): min %.1f, median %.1f, max %.1f" % (
        received[0] / 1e6, received[len(received) // 2] / 1e6, received[-1] / 1e6))
    print("readers closed by the host (dropped, not gaps): %d" % sum(
        r[1] == "closed" for r in readers))
    print("outputs off their expected offset over all readers, in %d outputs: %s" % (
        sum(r[3] for r in readers), ", ".join(
            "%s %d" % (kind, sum(r[4].get(kind, 0) for r in readers))
            for kind in ("covered", "overlap", "gap"))))
    for r in readers:
        for line in r[5]:
            print("  client %d: %s" % (r[0], line))
    print("client that stopped reading: %s" % rows[-1][1])
    shutil.rmtree(bench.root, ignore_errors=True)


if __name__ == "__main__":
    main()
