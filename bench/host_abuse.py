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
while the load ran (goal: within 2 s), and the host's resident memory before
(the baseline), at its peak and `--settle` seconds after the load ended
(goals: never past 1 GB; back within 20% of the baseline). The host runs on
a private runtime, data and home folder, with a small gate written by this
script that forwards each connection behind the gate's header line.
"""

import argparse
import base64
import json
import multiprocessing
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

STALLED = 30
GOAL_LS_S, GOAL_PEAK_MIB, GOAL_BACK = 2.0, 1024, 0.20

# The gate: each connection starts with "KEY <fingerprint> [pairing]"; the
# rest is forwarded behind the header line. It also writes the app address
# it was given, so that the flood can go to the listener itself.
GATE = r'''#!/usr/bin/env python3
import json, os, socket, sys, threading
args = {}
argv = sys.argv[1:]
for i, a in enumerate(argv):
    if a.startswith("--") and i + 1 < len(argv) and not argv[i + 1].startswith("--"):
        args[a] = argv[i + 1]
state = args["--state-dir"]
app_host, app_port = args["--app-address"].rsplit(":", 1)
secret = os.environ["QUORVANE_GATE_SECRET"]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(4096)
port = server.getsockname()[1]
with open(os.path.join(state, "app-address"), "w") as f:
    f.write(args["--app-address"])
with open(os.path.join(state, "status.json.tmp"), "w") as f:
    json.dump({"hostKey": "SHA256:bench-gate", "lanAddress": "127.0.0.1:%d" % port,
               "overlayAddress": ""}, f)
os.rename(os.path.join(state, "status.json.tmp"), os.path.join(state, "status.json"))

def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    src.close()

def serve(conn):
    line = b""
    while not line.endswith(b"\n"):
        byte = conn.recv(1)
        if not byte:
            return conn.close()
        line += byte
    words = line.decode().split()
    header = {"v": 1, "secret": secret, "key": words[1], "via": "lan"}
    if "pairing" in words[2:]:
        header["pairing"] = True
    try:
        app = socket.create_connection((app_host, int(app_port)))
    except OSError:
        return conn.close()
    app.sendall((json.dumps(header) + "\n").encode())
    threading.Thread(target=pipe, args=(conn, app), daemon=True).start()
    pipe(app, conn)

def watch_parent():
    sys.stdin.buffer.read()
    os._exit(0)

threading.Thread(target=watch_parent, daemon=True).start()
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
'''


def fingerprint(index):
    return "SHA256:bench-device-%02d" % index


class Ws:
    """A plain WebSocket client over the gate: text frames, masked."""

    def __init__(self, port, key):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.sendall(("KEY %s\n" % key).encode())
        nonce = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n" % nonce).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("no upgrade: %r" % head[:200])

    def _fill(self):
        data = self.sock.recv(262144)
        if not data:
            raise EOFError
        self.buf += data

    def send(self, message):
        payload = json.dumps(message).encode()
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x81])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def recv(self):
        while True:
            while len(self.buf) < 2:
                self._fill()
            op, n = self.buf[0] & 0x0F, self.buf[1] & 0x7F
            at = 2
            if n == 126:
                while len(self.buf) < 4:
                    self._fill()
                n, at = struct.unpack(">H", self.buf[2:4])[0], 4
            elif n == 127:
                while len(self.buf) < 10:
                    self._fill()
                n, at = struct.unpack(">Q", self.buf[2:10])[0], 10
            while len(self.buf) < at + n:
                self._fill()
            payload, self.buf = self.buf[at:at + n], self.buf[at + n:]
            if op == 0x8:
                raise EOFError
            if op == 0x1:
                return json.loads(payload)

    def until(self, request_id):
        while True:
            message = self.recv()
            if message.get("requestId") == request_id:
                return message


def sign_in(port, index):
    ws = Ws(port, fingerprint(index))
    ws.send({"type": "auth", "requestId": "in"})
    reply = ws.until("in")
    if reply["type"] != "auth.accepted":
        raise RuntimeError("sign-in refused: %s" % json.dumps(reply))
    return ws


def rss_mib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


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
            start = time.monotonic()
            try:
                done = subprocess.run([self.exe, "ls"], env=self.env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      timeout=120)
                ok = done.returncode == 0
            except subprocess.TimeoutExpired:
                ok = False
            took = time.monotonic() - start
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

    root = tempfile.mkdtemp(prefix="host-abuse-")
    os.chmod(root, 0o755)  # the flood's other user only connects, never reads here
    for sub in ("run", "tmp", "home", "data", "gate", "work"):
        os.makedirs(os.path.join(root, sub), mode=0o700)
    gate = os.path.join(root, "gate-standin")
    with open(gate, "w") as f:
        f.write(GATE)
    os.chmod(gate, 0o755)
    env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(root, "run"),
               TMPDIR=os.path.join(root, "tmp"), HOME=os.path.join(root, "home"),
               QUORVANE_DATA_DIR=os.path.join(root, "data"),
               QUORVANE_GATE_STATE_DIR=os.path.join(root, "gate"),
               QUORVANE_EMBEDDED_NODE_BIN=gate, SHELL="/bin/sh")
    state_file = os.path.join(root, "data", "quorvane.json")

    def start_host():
        host = subprocess.Popen([exe, "--host", "--headless"], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(root, "host.err"), "ab"))
        status = os.path.join(root, "gate", "status.json")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(status):
                with open(status) as f:
                    try:
                        port = int(json.load(f)["lanAddress"].rsplit(":", 1)[1])
                    except ValueError:
                        continue
                with open(os.path.join(root, "gate", "app-address")) as f:
                    return host, port, f.read().strip()
            time.sleep(0.1)
        host.kill()
        sys.exit("the host or its gate did not start; see %s" % os.path.join(root, "host.err"))

    def stop_host(host):
        subprocess.run([exe, "stop"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        try:
            host.wait(timeout=30)
        except subprocess.TimeoutExpired:
            host.kill()
        os.remove(os.path.join(root, "gate", "status.json"))

    host, _, _ = start_host()
    stop_host(host)
    with open(state_file) as f:
        state = json.load(f)
    now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    state["devices"] = [{
        "id": "device-%02d" % i, "name": "Bench %d" % i, "platform": "android",
        "addedAt": now, "lastSeenAt": now, "keyFingerprint": fingerprint(i),
        "publicKey": "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBench%02d bench" % i,
        "via": None, "pushToken": None, "pushTokenUpdatedAt": None, "pushSealKey": None,
        "pushGrant": None, "account": None, "androidIdHash": None,
    } for i in range(STALLED + 1)]
    with open(state_file, "w") as f:
        json.dump(state, f)

    host, port, app = start_host()
    rows = []
    try:
        boss = sign_in(port, 0)
        boss.send({"type": "project.create", "requestId": "p", "name": "load",
                   "path": os.path.join(root, "work")})
        created = boss.until("p")
        project = next(p["id"] for p in created["snapshot"]["projects"] if p["name"] == "load")
        boss.sock.close()
        tty = os.path.join(root, "run", "quorvane-%d" % os.getuid(), "quorvane-tty.sock")
        ctx = {"gate": port, "app": app, "tty": tty, "project": project, "sessions": []}
        for name, run in chosen:
            baseline = rss_mib(host.pid)
            watch = Watch(exe, env, host.pid)
            try:
                note = run(ctx, opts.seconds)
            except Exception as error:  # a figure, not a crash of the bench
                note = "failed: %s" % error
            watch.stop()
            time.sleep(opts.settle)
            final = rss_mib(host.pid)
            rows.append((name, watch.longest, watch.failures, baseline, watch.peak, final, note))
            print("%-14s ls longest %.2f s (%d failed), memory MiB: baseline %.0f, peak %.0f, "
                  "final %.0f  [%s]" % rows[-1], flush=True)
    finally:
        stop_host(host)

    print()
    met = True
    for name, longest, failures, baseline, peak, final, _ in rows:
        back = final <= baseline * (1 + GOAL_BACK)
        ok = longest <= GOAL_LS_S and failures == 0 and peak <= GOAL_PEAK_MIB and back
        met &= ok
        print("%-14s %s  ls %.2f s, peak %.0f MiB, final/baseline %.2f" % (
            name, "meets the goals" if ok else "MISSES a goal", longest, peak,
            final / baseline if baseline else 0))
    shutil.rmtree(root, ignore_errors=True)
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
