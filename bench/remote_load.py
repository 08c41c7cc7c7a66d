#!/usr/bin/env python3
"""Remote clients under load: 50 WebSocket clients of paired devices, signed
in through a stand-in gate the host launches itself, attached five to a
session to 10 sessions that print as fast as they can, for 30 seconds. One
more client attaches and then stops reading.

  bench/remote_load.py [--exe build/src/quorvane] [--seconds 30]

Reported: the host's resident memory over the run (it must level off, not
grow with the bytes sent), each reading client's bytes and whether every
"session.output" began exactly where the one before ended, and whether the
client that stopped reading was closed while the others kept their pace.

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
        buffer = ws.until("a")
        expected = buffer["endOffset"]
        received, gaps, outputs = 0, 0, 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            message = ws.recv()
            if message.get("type") != "session.output" or message["sessionId"] != session:
                continue
            if message["offset"] != expected:
                gaps += 1
            size = len(message["data"].encode())
            expected = message["offset"] + size
            received += size
            outputs += 1
        results.put((index, "ok", received, outputs, gaps))
    except EOFError:
        results.put((index, "closed", 0, 0, 0))
    except Exception as error:  # reported, not raised: one client's failure is a figure
        results.put((index, "failed: %s" % error, 0, 0, 0))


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
    results.put((index, "closed" if closed else "still open", 0, 0, 0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default="build/src/quorvane")
    parser.add_argument("--seconds", type=int, default=30)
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
        for worker in workers:
            worker.start()
        time.sleep(2)  # every client signed in and attached
        for session in sessions:
            boss.send({"type": "session.input", "sessionId": session, "data": FLOOD})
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
    print("offset gaps over all readers: %d in %d outputs" % (
        sum(r[4] for r in readers), sum(r[3] for r in readers)))
    print("client that stopped reading: %s" % rows[-1][1])
    shutil.rmtree(bench.root, ignore_errors=True)


if __name__ == "__main__":
    main()
