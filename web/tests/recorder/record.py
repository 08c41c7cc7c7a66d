#!/usr/bin/env python3
"""Records what a real host sends a window, for the page's browser tests.

Starts `quorvane --host` in a HOME, XDG folders, TMPDIR and runtime directory
of its own, speaks the desktop pipe to it as the application would (written
from the wire format alone: a frame is a u32 little-endian length, a kind
byte, 1 for JSON and 2 for terminal data, and the body), drives one scenario
(typing, a program, resizes, a flood, a host restart) and writes every answer,
event and data frame, with its offset, to a gzipped JSON file the browser
tests replay into the page.

    record.py --exe build-asan/src/quorvane [--out DIR] [scenario ...]

The recordings in tests/browser/recordings/ were made by this script; run it
again when the host's output changes in a way the page must follow.
"""
import argparse
import gzip
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

LABEL = "recorder"
LONG = 90.0


def wait_for(what, check, limit=LONG, pause=0.05):
    deadline = time.monotonic() + limit
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(pause)


def frame(message):
    body = json.dumps(message, separators=(",", ":")).encode()
    return struct.pack("<IB", len(body) + 1, 1) + body


class Pipe:
    """One connection to the host's desktop pipe, read on a thread of its own."""

    def __init__(self, path, started):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.started = started
        self.lock = threading.Condition()
        self.frames = []  # what was recorded, in arrival order
        self.replies = {}
        self.next_id = 1
        self.closed = False
        self.welcome = None
        self.pending = b""
        self.partial = {}  # session id -> bytes of a character cut between frames
        self.thread = threading.Thread(target=self.read_loop, daemon=True)

    def now(self):
        return round((time.monotonic() - self.started) * 1000)

    def read_exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def read_loop(self):
        try:
            while True:
                head = self.read_exact(5)
                if head is None:
                    break
                length, kind = struct.unpack("<IB", head)
                body = self.read_exact(length - 1)
                if body is None:
                    break
                if kind == 2:
                    self.on_data(body)
                elif kind == 1:
                    self.on_json(json.loads(body))
        except OSError:
            pass
        with self.lock:
            self.closed = True
            self.lock.notify_all()

    def on_data(self, body):
        at = 0
        label = body[at + 1:at + 1 + body[at]].decode()
        at += 1 + body[at]
        session = body[at + 1:at + 1 + body[at]].decode()
        at += 1 + body[at]
        (offset,) = struct.unpack("<Q", body[at:at + 8])
        text = body[at + 8:]
        with self.lock:
            self.frames.append({"at": self.now(), "kind": "data", "label": label,
                                "sessionId": session, "offset": offset,
                                "data": text.decode("utf-8", errors="strict")})
            self.lock.notify_all()

    def on_json(self, message):
        with self.lock:
            kind = message.get("t")
            if kind == "welcome":
                self.welcome = message
            elif kind == "reply":
                self.replies[message["id"]] = message
            elif kind == "event":
                self.frames.append({"at": self.now(), "kind": "event",
                                    "event": message.get("event"),
                                    "payload": message.get("payload")})
            elif kind == "open":
                # The host waits for a window it asked for: say it opened.
                window = message.get("window") or {}
                self.send({"t": "opened", "request": message["request"],
                           "label": window.get("label", LABEL), "outcome": "window",
                           "error": None})
            self.lock.notify_all()

    def send(self, message):
        self.sock.sendall(frame(message))

    def hello(self, build):
        self.send({"t": "hello", "protocol": 1, "build": build, "pid": os.getpid(),
                   "sessionId": None, "identifier": "com.quorvane.desktop",
                   "reason": "launch",
                   "windows": [{"label": LABEL, "focused": True}],
                   "focusSession": None, "reopen": []})
        self.thread.start()
        with self.lock:
            self.lock.wait_for(lambda: self.welcome is not None or self.closed, LONG)
        return self.welcome

    def call(self, op, args, record=True):
        with self.lock:
            number = self.next_id
            self.next_id += 1
        self.send({"t": "call", "id": number, "op": op, "label": LABEL, "args": args})
        with self.lock:
            if not self.lock.wait_for(lambda: number in self.replies or self.closed, LONG):
                raise AssertionError("no reply to " + op)
            if number not in self.replies:
                raise AssertionError("the host left during " + op)
            reply = self.replies.pop(number)
            if record:
                self.frames.append({"at": self.now(), "kind": "answer", "op": op,
                                    "args": args, "ok": reply.get("ok"),
                                    "err": reply.get("err")})
        if reply.get("err") is not None:
            raise AssertionError("%s: %s" % (op, reply["err"]))
        return reply.get("ok")

    def tell(self, op, args):
        self.send({"t": "call", "id": None, "op": op, "label": LABEL, "args": args})

    def output(self, session):
        """What the session showed: its attach answers' history, then its data frames."""
        with self.lock:
            answers = [f["ok"] for f in self.frames if f["kind"] == "answer"
                       and f["op"] == "attach_session" and f["ok"]
                       and f["args"]["sessionId"] == session]
            if not answers:
                return ""
            # Output pushed before the answer reached this end is counted by its offset.
            text = "".join(seg["data"] for seg in answers[-1]["segments"])
            for f in self.frames:
                if f["kind"] == "data" and f["sessionId"] == session \
                        and f["offset"] >= answers[-1]["endOffset"]:
                    text += f["data"]
            return text

    def output_bytes(self, session):
        with self.lock:
            return sum(len(f["data"]) for f in self.frames
                       if f["kind"] == "data" and f["sessionId"] == session)

    def wait_output(self, session, pattern, limit=LONG, tail=None):
        """Waits for `pattern` in the session's output (its last `tail` characters)."""
        def end():
            text = self.output(session)
            return text[-tail:] if tail else text
        try:
            return wait_for("output matching %r" % pattern,
                            lambda: re.search(pattern, end()), limit)
        except AssertionError:
            raise AssertionError("no %r in the output's end: %r"
                                 % (pattern, self.output(session)[-300:])) from None

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        if self.thread.is_alive():
            self.thread.join(5)


class Host:
    """A host of the recorder's own, in folders of its own."""

    def __init__(self, exe):
        self.exe = exe
        self.root = tempfile.mkdtemp(prefix="quorvane-rec-", dir="/tmp")
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                     "QUORVANE_SYNC_DEBUG"):
            env.pop(name, None)
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            env[name] = path
        env["SHELL"] = "/bin/bash"
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        # A plain prompt: the recording should not depend on the user's own.
        with open(os.path.join(self.root, "home", ".bashrc"), "w") as f:
            f.write("PS1='\\[\\e[01;32m\\]dev@box\\[\\e[00m\\]:\\[\\e[01;34m\\]\\w\\[\\e[00m\\]$ '\n")
        self.env = env
        self.process = None
        self.started = time.monotonic()
        os.makedirs(self.path("home", "work"))

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def socket_path(self):
        return self.path("run", "quorvane-%d" % os.getuid(), "quorvane-ui-user.sock")

    def log(self):
        try:
            with open(self.path("tmp", "quorvane-sync.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def start(self):
        out = open(self.path("host.out"), "ab")
        self.process = subprocess.Popen([self.exe, "--host"], stdout=out, stderr=out,
                                        env=self.env, start_new_session=True)
        out.close()

        def connectable():
            probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                probe.connect(self.socket_path())
                return True
            except OSError:
                return False
            finally:
                probe.close()
        wait_for("the host's desktop pipe", connectable)

    def build(self):
        """The host's build, as its welcome to another instance tells it."""
        pipe = Pipe(self.socket_path(), self.started)
        pipe.send({"t": "hello", "protocol": 1, "build": {"version": "0", "stamp": "0-0"},
                   "pid": os.getpid(), "sessionId": None, "identifier": "x.other",
                   "reason": "launch", "windows": [], "focusSession": None, "reopen": []})
        head = pipe.read_exact(5)
        length, _ = struct.unpack("<IB", head)
        welcome = json.loads(pipe.read_exact(length - 1))
        pipe.sock.close()
        return welcome["build"]

    def connect(self):
        pipe = Pipe(self.socket_path(), self.started)
        welcome = pipe.hello(self.build())
        if not welcome or not welcome.get("accepted"):
            raise AssertionError("not accepted: %r" % welcome)
        return pipe

    def stop(self):
        if self.process is None:
            return
        subprocess.run([self.exe, "stop"], env=self.env, capture_output=True, timeout=LONG)
        try:
            self.process.wait(LONG)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None

    def kill(self):
        """The host ends without a word, as in a crash; the keeper keeps the sessions."""
        self.process.kill()
        self.process.wait()
        self.process = None

    def end(self):
        self.stop()
        for pid in {int(p) for p in re.findall(r"started terminal keeper pid=(\d+)", self.log())}:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)


def project(pipe, host, cols, rows):
    folder = host.path("home", "work")
    pipe.call("create_project_at", {"path": folder, "cols": cols, "rows": rows})
    state = pipe.call("get_state", {})
    for p in state["projects"]:
        if p.get("path") == folder:
            return p["id"]
    return state["projects"][0]["id"]


def new_session(pipe, project_id, cols, rows):
    session = pipe.call("create_session", {"projectId": project_id, "cols": cols, "rows": rows})
    return session["id"]


def attach(pipe, session, cols, rows, claim=True, position=None):
    return pipe.call("attach_session", {
        "sessionId": session, "cols": cols, "rows": rows, "claim": claim,
        "fromOffset": position[0] if position else None,
        "fromStream": position[1] if position else None})


def prompt(pipe, session, count=1):
    """Waits for the shell's `count`th prompt."""
    wait_for("prompt %d" % count,
             lambda: len(re.findall(r"[$#] ", pipe.output(session))) >= count)


def type_slowly(pipe, session, text):
    for ch in text:
        pipe.tell("write_session", {"sessionId": session, "data": ch})
        time.sleep(0.03)


# --- scenarios: each drives the host and leaves its sessions in `sessions` --


def shell(host, pipe, sessions):
    pid = project(pipe, host, 80, 24)
    s = new_session(pipe, pid, 80, 24)
    sessions.append(s)
    attach(pipe, s, 80, 24)
    prompt(pipe, s)
    type_slowly(pipe, s, "echo h\u00e9llo \u20ac\U0001F600 $((6*7))\r")
    pipe.wait_output(s, "42")
    prompt(pipe, s, 2)
    type_slowly(pipe, s, "printf '\\e[1;33mbold\\e[0m %s\\n' one two; ls -a\r")
    prompt(pipe, s, 3)
    type_slowly(pipe, s, "cd /tmp\r")
    prompt(pipe, s, 4)


def vim(host, pipe, sessions):
    pid = project(pipe, host, 80, 24)
    s = new_session(pipe, pid, 80, 24)
    sessions.append(s)
    attach(pipe, s, 80, 24)
    prompt(pipe, s)
    with open(host.path("home", "work", "notes.txt"), "w") as f:
        f.write("hello from the editor\nsecond line\n")
    type_slowly(pipe, s, "vim -u NONE -N -c 'set mouse=a' notes.txt\r")
    pipe.wait_output(s, r"\x1b\[\?1000h|\x1b\[\?1002h|\x1b\[\?1006h")
    pipe.wait_output(s, "second line")
    time.sleep(0.5)
    type_slowly(pipe, s, "jA more\x1b")
    # vim draws each typed character between cursor sequences of its own.
    pipe.wait_output(s, r"(\x1b\[[?\d;]*[a-zA-Z])*".join("more"))
    time.sleep(0.5)


def yes(host, pipe, sessions):
    pid = project(pipe, host, 80, 24)
    s = new_session(pipe, pid, 80, 24)
    quiet = new_session(pipe, pid, 80, 24)
    sessions.extend([s, quiet])
    attach(pipe, s, 80, 24)
    attach(pipe, quiet, 80, 24, claim=False)
    prompt(pipe, s)
    prompt(pipe, quiet)
    pipe.tell("write_session", {"sessionId": s, "data": "yes\r"})
    # 3 s, or less once 16 MiB came; at least 12 MiB, past the page's 8 MiB
    # bound however slow this machine is.
    began = time.monotonic()
    wait_for("12 to 16 MiB of yes", lambda: pipe.output_bytes(s) >= 16 << 20 or (
        pipe.output_bytes(s) >= 12 << 20 and time.monotonic() - began >= 3), limit=120, pause=0.02)
    pipe.tell("write_session", {"sessionId": s, "data": "\x03"})
    time.sleep(0.3)
    pipe.tell("write_session", {"sessionId": s, "data": "echo flood over\r"})
    pipe.wait_output(s, r"[^ ]flood over\r\n", tail=4096)
    prompt(pipe, s, 3)


def resizes(host, pipe, sessions):
    pid = project(pipe, host, 80, 24)
    s = new_session(pipe, pid, 80, 24)
    sessions.append(s)
    attach(pipe, s, 80, 24)
    prompt(pipe, s)
    # A long prompt line that wraps at the narrow grids, redrawn by the shell at each size.
    type_slowly(pipe, s, "echo " + "wrapping-words " * 5)
    for i in range(30):
        cols, rows = 40 + (i * 7) % 60, 10 + (i * 5) % 20
        pipe.call("resize_session", {"sessionId": s, "cols": cols, "rows": rows, "claim": True})
        pipe.tell("write_session", {"sessionId": s, "data": "x"})
        time.sleep(0.1)
    pipe.tell("write_session", {"sessionId": s, "data": "\r"})
    prompt(pipe, s, 2)
    time.sleep(0.3)


def worker(host, pipe, sessions):
    pid = project(pipe, host, 80, 24)
    s = new_session(pipe, pid, 80, 24)
    sessions.append(s)
    attach(pipe, s, 80, 24)
    prompt(pipe, s)
    script = host.path("home", "work", "rows.sh")
    with open(script, "w") as f:
        # Numbered coloured rows of every length up to 90, some 4 MiB in all.
        f.write("awk -v a=$1 -v b=$2 'BEGIN { for (i = a; i <= b; i++) { s = \"\"; "
                "for (j = 0; j <= i % 90; j++) s = s \"z\"; "
                "printf \"row %d \\033[32m%s\\033[0m\\n\", i, s } }'\n")
    for part in range(25):
        cols, rows = 60 + (part % 5) * 10, 20 + part % 3
        pipe.call("resize_session", {"sessionId": s, "cols": cols, "rows": rows, "claim": True})
        first = part * 2600 + 1
        pipe.tell("write_session", {"sessionId": s,
                                    "data": "bash rows.sh %d %d; echo part-$((%d+1))-done\r"
                                            % (first, first + 2599, part)})
        pipe.wait_output(s, "\npart-%d-done" % (part + 1), limit=600, tail=4096)


def restart(host, pipe, sessions):
    pid = project(pipe, host, 80, 24)
    s = new_session(pipe, pid, 80, 24)
    sessions.append(s)
    attach(pipe, s, 80, 24)
    prompt(pipe, s)
    type_slowly(pipe, s, "echo before the restart\r")
    prompt(pipe, s, 2)
    return "restart"


SCENARIOS = {"shell": shell, "vim": vim, "yes": yes, "resizes": resizes,
             "worker": worker, "restart": restart}


def record(exe, name, out_dir):
    host = Host(exe)
    try:
        host.start()
        pipe = host.connect()
        sessions = []
        after = SCENARIOS[name](host, pipe, sessions)
        time.sleep(0.5)
        frames = list(pipe.frames)
        finals = {}
        if after == "restart":
            # The host goes and comes back; the keeper kept the shell, its
            # output stream is a new one.
            pipe.close()
            frames.append({"at": pipe.now(), "kind": "restart"})
            host.kill()
            host.start()
            pipe = host.connect()
            s = sessions[0]
            # The new host finds the session again once it has the keeper back.
            wait_for("the session after the restart", lambda: any(
                x["id"] == s for x in pipe.call("get_state", {}, record=False)["sessions"]))
            attach(pipe, s, 80, 24)
            type_slowly(pipe, s, "echo after the $((1+0)) restart\r")
            pipe.wait_output(s, "after the 1 restart")
            time.sleep(0.5)
            frames += pipe.frames
        # What a fresh full attach answers now: the whole stream as the host keeps it.
        for s in sessions:
            finals[s] = pipe.call("attach_session", {"sessionId": s, "cols": 80, "rows": 24,
                                                     "claim": False, "fromOffset": None,
                                                     "fromStream": None}, record=False)
        pipe.close()
        path = os.path.join(out_dir, name + ".json.gz")
        with gzip.open(path, "wt", encoding="utf-8") as f:
            json.dump({"name": name, "sessions": sessions, "frames": frames,
                       "finals": finals}, f, separators=(",", ":"))
        print("%s: %d frames, %d bytes of output -> %s"
              % (name, len(frames),
                 sum(len(fr["data"].encode()) for fr in frames if fr["kind"] == "data"), path))
    finally:
        host.end()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      "..", "browser", "recordings"))
    parser.add_argument("scenarios", nargs="*", default=list(SCENARIOS))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name in args.scenarios:
        record(os.path.abspath(args.exe), name, args.out)


if __name__ == "__main__":
    main()
