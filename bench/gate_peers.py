"""What the host benchmarks share: a host on private folders with a stand-in
gate it launches itself, devices paired in its state file, and a plain
WebSocket client that signs in through that gate.

The gate stand-in reads one "KEY <fingerprint> [pairing] [<public key line>]"
line from each connection, then puts the gate header in front of the rest and
forwards it to the host's listener; it also writes the address it was given,
so that a benchmark can reach the listener itself. It listens on a port of
its own choosing (written to its status.json), never on the host's fixed
LAN port, so that several hosts with a stand-in each can run at once. A
pairing device's public key line travels in the header: the host checks the
key's fingerprint against it.
"""

import base64
import hashlib
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

# The gate: each connection starts with "KEY <fingerprint> [pairing] [key line]"; the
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
    if "ssh-ed25519" in words[2:-1]:
        at = words.index("ssh-ed25519")
        header["publicKey"] = words[at] + " " + words[at + 1]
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


def device_key(seed):
    """A device's public key line and its fingerprint, as a phone that pairs
    presents them: an Ed25519 key whose 32 bytes are all `seed`."""
    blob = struct.pack(">I", 11) + b"ssh-ed25519" + struct.pack(">I", 32) + bytes([seed]) * 32
    line = "ssh-ed25519 " + base64.b64encode(blob).decode()
    digest = base64.b64encode(hashlib.sha256(blob).digest()).decode().rstrip("=")
    return line, "SHA256:" + digest


class Ws:
    """A plain WebSocket client over the gate: text frames, masked."""

    def __init__(self, port, key, pairing_key=None):
        """`pairing_key`: the public key line of a device that comes to pair."""
        self.sock = socket.create_connection(("127.0.0.1", port))
        words = [key] + (["pairing", pairing_key] if pairing_key else [])
        self.sock.sendall(("KEY %s\n" % " ".join(words)).encode())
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


class BenchHost:
    """`quorvane --host --headless` on folders of its own under a fresh
    temporary root, with the gate stand-in and `devices` paired devices
    (fingerprint(0) .. fingerprint(devices - 1))."""

    def __init__(self, exe, devices, prefix):
        self.exe = os.path.abspath(exe)
        self.root = tempfile.mkdtemp(prefix=prefix)
        for sub in ("run", "tmp", "home", "data", "gate", "work"):
            os.makedirs(self.path(sub), mode=0o700)
        gate = self.path("gate-standin")
        with open(gate, "w") as f:
            f.write(GATE)
        os.chmod(gate, 0o755)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.path("run"), TMPDIR=self.path("tmp"),
                        HOME=self.path("home"), QUORVANE_DATA_DIR=self.path("data"),
                        QUORVANE_GATE_STATE_DIR=self.path("gate"),
                        QUORVANE_EMBEDDED_NODE_BIN=gate, SHELL="/bin/sh")
        self.process, self.port, self.app = None, None, None
        # A bench ended by `timeout` still stops its host and keeper.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
        # A first run writes the state file; the devices are then paired in it.
        self.start()
        self.stop()
        self._pair(devices)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def _pair(self, devices):
        state_file = self.path("data", "quorvane.json")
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
        } for i in range(devices)]
        with open(state_file, "w") as f:
            json.dump(state, f)

    def start(self):
        """Starts the host and waits for its gate: sets `port` (the gate's)
        and `app` (the listener's host:port)."""
        self.process = subprocess.Popen(
            [self.exe, "--host", "--headless"], env=self.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=open(self.path("host.err"), "ab"))
        status = self.path("gate", "status.json")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(status):
                with open(status) as f:
                    try:
                        self.port = int(json.load(f)["lanAddress"].rsplit(":", 1)[1])
                    except ValueError:
                        continue
                with open(self.path("gate", "app-address")) as f:
                    self.app = f.read().strip()
                return
            time.sleep(0.1)
        self.process.kill()
        sys.exit("the host or its gate did not start; see %s" % self.path("host.err"))

    def stop(self):
        # "stop" ends the host with its keeper and every terminal: a host
        # that is only signalled leaves its shells, floods included, running
        # in the keeper, which starts a new host for them.
        subprocess.run([self.exe, "stop"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self._end_leftovers()
        os.remove(self.path("gate", "status.json"))

    def _end_leftovers(self):
        """A keeper that outlived `stop` (a loaded machine, a host killed
        mid-run) would keep its floods running: it and its terminals, found
        by the copy it runs from under this root, are ended here."""
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                exe = os.readlink("/proc/%s/exe" % pid)
            except OSError:
                continue
            if not exe.startswith(self.root + os.sep):
                continue
            try:
                with open("/proc/%s/task/%s/children" % (pid, pid)) as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                children = []
            for child in children:
                for end in (os.killpg, os.kill):  # a terminal's job, then its shell
                    try:
                        end(child, signal.SIGKILL)
                    except OSError:
                        pass
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass

    def create_project(self, boss, name):
        """A project in the root's work folder, made by a signed-in client."""
        boss.send({"type": "project.create", "requestId": "p", "name": name,
                   "path": self.path("work")})
        created = boss.until("p")
        return next(p["id"] for p in created["snapshot"]["projects"] if p["name"] == name)
