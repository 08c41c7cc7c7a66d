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

The host runs on a private runtime, data and home folder; the gate is a small
forwarder written by this script, launched by the host as its gate: it reads
one "KEY <fingerprint>" line from each connection, then puts the gate header
in front of the rest and forwards it to the host.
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
import time

CLIENTS, SESSIONS = 50, 10
FLOOD = "while :; do seq 1 5000; done\r"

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
server.listen(256)
port = server.getsockname()[1]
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

def serve(conn):
    line = b""
    while not line.endswith(b"\n"):
        byte = conn.recv(1)
        if not byte:
            return conn.close()
        line += byte
    key = line.decode().split(" ", 1)[1].strip()
    app = socket.create_connection((app_host, int(app_port)))
    header = {"v": 1, "secret": secret, "key": key, "via": "lan"}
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
        """The next text message as JSON; EOFError when the host closed."""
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


def fingerprint(index):
    return "SHA256:bench-device-%02d" % index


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


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default="build/src/quorvane")
    parser.add_argument("--seconds", type=int, default=30)
    opts = parser.parse_args()
    exe = os.path.abspath(opts.exe)

    root = tempfile.mkdtemp(prefix="remote-load-")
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
                        return host, int(json.load(f)["lanAddress"].rsplit(":", 1)[1])
                    except ValueError:
                        pass
            time.sleep(0.1)
        host.kill()
        sys.exit("the host or its gate did not start; see %s" % os.path.join(root, "host.err"))

    def stop_host(host):
        # "stop" ends the host with its keeper and every terminal: a host
        # that is only signalled leaves its shells, floods included, running
        # in the keeper, which starts a new host for them.
        subprocess.run([exe, "stop"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        try:
            host.wait(timeout=30)
        except subprocess.TimeoutExpired:
            host.kill()
        os.remove(os.path.join(root, "gate", "status.json"))

    # A first run writes the state file; the devices are then paired in it.
    host, _ = start_host()
    stop_host(host)
    if not os.path.exists(state_file):
        sys.exit("the host wrote no state file to pair the devices in: %s" % state_file)
    with open(state_file) as f:
        state = json.load(f)
    now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    state["devices"] = [{
        "id": "device-%02d" % i, "name": "Bench %d" % i, "platform": "android",
        "addedAt": now, "lastSeenAt": now, "keyFingerprint": fingerprint(i),
        "publicKey": "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBench%02d bench" % i,
        "via": None, "pushToken": None, "pushTokenUpdatedAt": None, "pushSealKey": None,
        "pushGrant": None, "account": None, "androidIdHash": None,
    } for i in range(CLIENTS + 1)]
    with open(state_file, "w") as f:
        json.dump(state, f)

    host, port = start_host()
    try:
        boss = sign_in(port, 0)
        boss.send({"type": "project.create", "requestId": "p", "name": "load",
                   "path": os.path.join(root, "work")})
        created = boss.until("p")
        project = next(p["id"] for p in created["snapshot"]["projects"] if p["name"] == "load")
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
            memory.append(rss_kib(host.pid))
            time.sleep(1)
        for session in sessions:
            boss.send({"type": "session.input", "sessionId": session, "data": "\x03"})
        rows = sorted(results.get(timeout=120) for _ in workers)
        for worker in workers:
            worker.join(timeout=30)
    finally:
        stop_host(host)

    readers = [r for r in rows if r[0] < CLIENTS]
    received = sorted(r[2] for r in readers)
    print("host memory (MiB): first %.1f, peak %.1f, last %.1f" % (
        memory[0] / 1024, max(memory) / 1024, memory[-1] / 1024))
    print("memory each 5 s (MiB): %s" % " ".join("%.0f" % (m / 1024) for m in memory[::5]))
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
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
