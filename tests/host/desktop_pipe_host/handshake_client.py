#!/usr/bin/env python3
"""An independent desktop-pipe client for the host's handshake.

Written from the wire format alone: a frame is a u32 little-endian length
(kind byte plus body), a kind byte (1: JSON, 2: terminal data) and the body.

  handshake_client.py SOCKET serving   accepted, wrongInstance, buildMismatch
                                       both ways, 200 rounds of busy
  handshake_client.py SOCKET left      no welcome once the host is leaving
"""

import json
import os
import shutil
import socket
import struct
import sys
import tempfile
import threading


def frame(message):
    body = json.dumps(message, separators=(",", ":")).encode()
    return struct.pack("<IB", len(body) + 1, 1) + body


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(sock):
    head = read_exact(sock, 5)
    if head is None:
        return None
    length, kind = struct.unpack("<IB", head)
    body = read_exact(sock, length - 1)
    if body is None:
        raise AssertionError("a frame cut off")
    if kind != 1:
        return {"t": "data"}
    return json.loads(body)


def connect(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(20)
    sock.connect(path)
    return sock


def hello(build, identifier="com.quorvane.desktop", label="terminal-py"):
    return {
        "t": "hello", "protocol": 1, "build": build, "pid": os.getpid(),
        "sessionId": None, "identifier": identifier, "reason": "launch",
        "windows": [{"label": label, "focused": False, "projectId": "work"}],
        "focusSession": None, "reopen": [],
    }


def stamp_of(path):
    info = os.stat(path)
    return "%08x-%08x" % (int(info.st_mtime) & 0xFFFFFFFF, info.st_size & 0xFFFFFFFF)


def say_hello(path, message):
    """The welcome, and whether the stream ended right after it."""
    sock = connect(path)
    try:
        sock.sendall(frame(message))
        welcome = read_frame(sock)
        ended = None
        if welcome is not None and not welcome.get("accepted"):
            ended = read_frame(sock) is None
        return sock, welcome, ended
    except BaseException:
        sock.close()
        raise


def check(condition, text):
    if not condition:
        raise AssertionError(text)


def host_build(path):
    """The host's build, as its welcome to an unknown instance tells it."""
    sock, welcome, _ = say_hello(path, hello({"version": "0", "stamp": "0-0"}, "x.other"))
    sock.close()
    return welcome["build"]


def leave(sock):
    """An accepted application goes: the host has let it go once it ends the
    stream in turn (its writer ends after the client is detached)."""
    sock.shutdown(socket.SHUT_WR)
    while read_frame(sock) is not None:
        pass
    sock.close()


def serving(path):
    build = host_build(path)

    sock, welcome, _ = say_hello(path, hello(build))
    check(welcome["t"] == "welcome" and welcome["accepted"], "accepted: %r" % welcome)
    check(welcome["refusal"] is None and welcome["protocol"] == 1, "welcome: %r" % welcome)
    check(welcome["identifier"] == "com.quorvane.desktop", "identifier: %r" % welcome)
    leave(sock)

    other, welcome, ended = say_hello(path, hello(build, "org.example.other"))
    check(not welcome["accepted"] and welcome["refusal"] == {"kind": "wrongInstance"},
          "wrongInstance: %r" % welcome)
    check(ended, "a refused application sees the end of the stream")
    other.close()

    # A copy of an executable with another modification time: another build.
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "quorvane")
        shutil.copyfile(sys.executable, copy)
        os.utime(copy, (1_000_000, 1_000_000))
        copied = {"version": build["version"], "stamp": stamp_of(copy)}
    cases = [
        (copied, True),                                  # same version, older file
        ({"version": "0.0.1", "stamp": build["stamp"]}, True),
        ({"version": "999.0.0", "stamp": build["stamp"]}, False),
    ]
    for client_build, host_newer in cases:
        sock, welcome, ended = say_hello(path, hello(client_build))
        check(welcome["refusal"] == {"kind": "buildMismatch", "hostNewer": host_newer},
              "buildMismatch %r: %r" % (client_build, welcome))
        check(ended, "mismatch: the stream ends after the welcome")
        sock.close()

    # Two applications at once: exactly one is accepted, every round.
    for round_number in range(200):
        results = [None, None]
        socks = [None, None]

        def one(index):
            socks[index], results[index], _ = say_hello(
                path, hello(build, label="terminal-%d" % index))

        threads = [threading.Thread(target=one, args=(i,)) for i in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        accepted = [w["accepted"] for w in results]
        check(accepted.count(True) == 1, "round %d: %r" % (round_number, results))
        refused = results[accepted.index(False)]
        check(refused["refusal"] == {"kind": "busy"}, "busy: %r" % refused)
        leave(socks[accepted.index(True)])
        socks[accepted.index(False)].close()


def left(path):
    build = {"version": "0", "stamp": "0-0"}
    sock = connect(path)
    sock.sendall(frame(hello(build)))
    check(read_frame(sock) is None, "no welcome after the host began leaving")
    sock.close()


def main():
    path, phase = sys.argv[1], sys.argv[2]
    {"serving": serving, "left": left}[phase](path)
    print("ok " + phase)


if __name__ == "__main__":
    main()
