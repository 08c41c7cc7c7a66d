# Two command-line clients of a real host's terminal socket, written apart
# from the command line's own reader: one asks for session output as binary
# frames in its hello, the other asks for nothing. Both attach to a session
# whose program writes every ASCII byte, UTF-8 of every length and a large
# burst; each puts the session's output together by offset. Prints "OK" or
# "FAIL <why>" and exits 1.
#   raw_output_client.py <terminal socket path>
import json
import socket
import struct
import sys
import time

PATH = sys.argv[1]
WAIT = 60

# Waits for a byte of input (the clients are attached by then), then writes
# the payload between two marks, on a terminal in raw mode: no line end is
# translated and nothing typed is echoed.
PROGRAM = r"""
import os, sys, tty
tty.setraw(0)
os.write(1, b"READY-" + b"7f3a\r\n")
os.read(0, 1)
ascii = bytes(range(128))
utf8 = "\u00e9\u20ac\U0001f600".encode()
burst = ("x\u00e9\u20ac\U0001f600" * 60000).encode()
os.write(1, b"BEGIN-" + b"7f3a" + ascii + utf8 + burst + b"END-" + b"7f3a")
os.read(0, 1)
"""
ASCII = bytes(range(128))
UTF8 = "\u00e9\u20ac\U0001f600".encode()
BURST = ("x\u00e9\u20ac\U0001f600" * 60000).encode()
PAYLOAD = ASCII + UTF8 + BURST


class Failed(Exception):
    pass


def check(condition, why):
    if not condition:
        raise Failed(why)


class Client:
    def __init__(self, frames):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(WAIT)
        self.sock.connect(PATH)
        self.buffer = b""
        self.frames = 0
        self.lines = []
        self.output = {}  # offset -> bytes

    def send(self, value):
        self.sock.sendall((json.dumps(value) + "\n").encode())

    def fill(self):
        got = self.sock.recv(1 << 16)
        check(got, "the host closed the connection")
        self.buffer += got

    def take(self, size):
        while len(self.buffer) < size:
            self.fill()
        out, self.buffer = self.buffer[:size], self.buffer[size:]
        return out

    def next(self):
        """One message: a JSON value, or ("frame", session id, offset, bytes)."""
        while not self.buffer:
            self.fill()
        if self.buffer[0] == 0:
            self.take(1)
            (length,) = struct.unpack("<I", self.take(4))
            kind = self.take(1)[0]
            body = self.take(length - 1)
            check(kind == 1, "a frame of kind %d" % kind)
            size = body[0]
            session = body[1 : 1 + size].decode()
            (offset,) = struct.unpack("<Q", body[1 + size : 9 + size])
            self.frames += 1
            return ("frame", session, offset, body[9 + size :])
        while b"\n" not in self.buffer:
            self.fill()
        line, self.buffer = self.buffer.split(b"\n", 1)
        check(line[:1] == b"{", "a line that is no JSON object: %r" % line[:80])
        self.lines.append(line)
        return json.loads(line)

    def answer(self, request_id):
        while True:
            message = self.next()
            if isinstance(message, dict) and message.get("requestId") == request_id:
                return message
            self.note(message)

    def note(self, message):
        if isinstance(message, tuple):
            self.output[message[2]] = message[3]
        elif message.get("type") == "session.output":
            self.output[message["offset"]] = message["data"].encode()

    def shown(self):
        """The output in offset order, checked to have no gap or overlap."""
        out = b""
        start = None
        for offset in sorted(self.output):
            if start is None:
                start = offset
            check(offset == start + len(out), "output at %d after %d" % (offset, start + len(out)))
            out += self.output[offset]
        return out

    def until(self, mark):
        deadline = time.monotonic() + WAIT
        while mark not in self.shown():
            check(time.monotonic() < deadline, "no %r within %d s" % (mark, WAIT))
            self.note(self.next())


def main():
    framed = Client(True)
    plain = Client(False)
    framed.send({"type": "local.hello", "requestId": "h", "terminal": "py", "rawOutput": 1})
    check(framed.answer("h") == {"type": "ok", "requestId": "h", "rawOutput": 1},
          "the ask was not granted")
    plain.send({"type": "local.hello", "requestId": "h"})
    check(plain.answer("h") == {"type": "ok", "requestId": "h"}, "an old-style hello's answer changed")

    framed.send({"type": "local.enter", "requestId": "e", "cwd": "/", "detached": True,
                 "command": ["python3", "-c", PROGRAM], "cols": 80, "rows": 24})
    entered = framed.answer("e")
    check(entered.get("type") == "local.entered", "enter failed: %r" % entered)
    session = entered["session"]["id"]

    # Attached once the program is ready, so that what follows is live output.
    for client in (framed, plain):
        deadline = time.monotonic() + WAIT
        while True:
            client.send({"type": "session.attach", "requestId": "a", "sessionId": session,
                         "cols": 80, "rows": 24, "claim": False})
            buffer = client.answer("a")
            data = "".join(segment["data"] for segment in buffer["segments"])
            if "READY-7f3a" in data:
                break
            check(time.monotonic() < deadline, "the program never got ready")
            time.sleep(0.1)
        client.output = {buffer["endOffset"]: b""}
    framed.send({"type": "session.input", "sessionId": session, "data": "g"})
    end = b"END-7f3a"
    for client in (framed, plain):
        client.until(end)
    shown = framed.shown()
    begin = shown.index(b"BEGIN-7f3a") + len(b"BEGIN-7f3a")
    check(shown[begin : shown.index(end)] == PAYLOAD, "the frames' bytes differ from the program's")
    check(framed.frames > 1, "a large burst came in %d frames" % framed.frames)
    check(all(b"session.output" not in line for line in framed.lines), "output as a line after the grant")
    check(plain.frames == 0, "a client that did not ask got a frame")
    check(plain.shown() == shown, "the lines' output differs from the frames'")

    framed.send({"type": "session.input", "sessionId": session, "data": "q"})
    framed.send({"type": "local.detach", "requestId": "d", "sessionId": session, "all": True})
    print("OK")


try:
    main()
except (Failed, OSError, ValueError, KeyError) as failure:
    print("FAIL %s" % failure)
    sys.exit(1)
