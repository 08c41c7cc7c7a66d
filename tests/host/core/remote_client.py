# A phone as the host's loopback listener meets it: each connection starts
# with the gate's header line, then a real WebSocket client (Python's
# websockets). Walks pairing, sign-in, a session's output and its resume,
# and revocation; prints "RESULT <json>" with the session bytes it put
# together from the resume point on, or "FAIL <why>" and exits 1.
#   remote_client.py <port> <gate secret> <session id> <expired token> <token>
import asyncio
import base64
import json
import socket
import sys
import zlib

import websockets
from phone_wire import WAIT, Failed, check, key_of

PORT, SECRET, SESSION, EXPIRED_TOKEN, TOKEN = sys.argv[1:6]


def identity(seed, pairing, key_seed=None):
    line, fingerprint = key_of(seed)
    if key_seed is not None:
        fingerprint = key_of(key_seed)[1]
    return {"key": fingerprint, "publicKey": line, "via": "lan", "pairing": pairing}


class Phone:
    def __init__(self, ws, deflate):
        self.ws = ws
        self.deflate = deflate
        self.binary_frames = 0

    @classmethod
    async def connect(cls, ident, query=""):
        sock = socket.create_connection(("127.0.0.1", int(PORT)))
        header = {"v": 1, "secret": SECRET}
        header.update(ident)
        sock.sendall((json.dumps(header) + "\n").encode())
        ws = await websockets.connect(
            "ws://127.0.0.1:%s/%s" % (PORT, query), sock=sock, compression=None,
            max_size=None, ping_interval=None, open_timeout=WAIT)
        return cls(ws, "z=deflate" in query.split("?")[-1].split("&"))

    async def send(self, value):
        await self.ws.send(json.dumps(value))

    async def recv(self):
        message = await asyncio.wait_for(self.ws.recv(), WAIT)
        if isinstance(message, bytes):
            self.binary_frames += 1
            inflater = zlib.decompressobj(-15)
            message = (inflater.decompress(message) + inflater.flush()).decode()
            check(len(message) >= 2048, "a message under 2048 bytes came compressed")
        else:
            check(len(message.encode()) < 2048 or not self.deflate,
                  "a large message came uncompressed to a deflate client")
        return json.loads(message)

    async def ask(self, value):
        await self.send(value)
        return await self.recv()

    # The answer to a request, past the updates a signed-in device receives.
    async def answer(self, value):
        await self.send(value)
        while True:
            message = await self.recv()
            if message.get("requestId") == value["requestId"]:
                return message

    async def closed(self):
        try:
            while True:
                await asyncio.wait_for(self.ws.recv(), WAIT)
        except websockets.ConnectionClosed:
            return True


def error(request_id, code, message):
    value = {"type": "error", "code": code, "message": message}
    if request_id is not None:
        value["requestId"] = request_id
    return value


def pair(token, device_id, request_id="p"):
    return {"type": "pair", "requestId": request_id, "token": token,
            "device": {"id": device_id, "name": "Phone", "platform": "android"}}


UNVERIFIED = "This pairing could not be verified. Scan the desktop's QR again."
EXPIRED = ("This pairing QR is no longer valid. Reopen the desktop pairing window and scan the "
           "new QR.")
REQUIRED = "Pair or authenticate before sending commands."


class Stream:
    """A session's bytes put together from a replay and live output by
    offset: output that repeats bytes already held is cut, a gap fails."""

    def __init__(self):
        self.start = None
        self.data = b""

    def end(self):
        return self.start + len(self.data)

    def replay(self, buffer, expect_start=None):
        data = b"".join(s["data"].encode() for s in buffer["segments"])
        if expect_start is None:
            self.start = buffer["endOffset"]
            return
        check(buffer.get("startOffset") == expect_start,
              "the resumed replay starts at %s, not %s" % (buffer.get("startOffset"), expect_start))
        check(self.end() == expect_start, "resume point is not the end of what was held")
        check(buffer["endOffset"] == expect_start + len(data), "replay length and offsets differ")
        self.data += data

    def output(self, message):
        data = message["data"].encode()
        at = message["offset"]
        check(at <= self.end(), "bytes %d to %d never arrived" % (self.end(), at))
        if at + len(data) > self.end():
            self.data += data[self.end() - at:]


async def follow(phone, stream, needle, pending=()):
    for message in pending:
        stream.output(message)
    while needle not in stream.data:
        message = await phone.recv()
        if message.get("type") == "session.output" and message["sessionId"] == SESSION:
            stream.output(message)


async def attach(phone, stream, request_id, resume=None):
    asked = {"type": "session.attach", "requestId": request_id, "sessionId": SESSION,
             "cols": 80, "rows": 24}
    if resume is not None:
        asked["fromStream"], asked["fromOffset"] = resume
    await phone.send(asked)
    early = []
    while True:
        message = await phone.recv()
        if message.get("type") == "session.output":
            early.append(message)
        elif message.get("type") == "session.buffer":
            break
    check(message["requestId"] == request_id, "the replay answers another request")
    stream.replay(message, None if resume is None else resume[1])
    for output in early:
        stream.output(output)
    return message


async def main():
    # Connected before any device pairs: it must see nothing but the
    # answers to what it sends, though snapshots go out to devices.
    stranger = await Phone.connect(identity(9, False))

    # Pairing: an expired window, a header whose key is not the key's own
    # fingerprint, the window itself, and the same window a second time.
    phone = await Phone.connect(identity(1, True))
    check(await phone.ask(pair(EXPIRED_TOKEN, "phone-1")) == error("p", "PAIRING_DENIED", EXPIRED),
          "an expired token was not refused as such")
    liar = await Phone.connect(identity(2, True, key_seed=3))
    check(await liar.ask(pair(TOKEN, "phone-2")) == error("p", "PAIRING_DENIED", UNVERIFIED),
          "a key that is not the header's was not refused")
    accepted = await phone.ask(pair(TOKEN, "phone-1"))
    check(accepted["type"] == "pair.accepted", "pairing failed: %s" % accepted)
    check([d["id"] for d in accepted["snapshot"]["devices"]] == ["phone-1"], "device not stored")
    again = await Phone.connect(identity(2, True))
    check(await again.ask(pair(TOKEN, "phone-2")) == error("p", "PAIRING_DENIED", EXPIRED),
          "a second use of the token was not refused")
    await phone.ws.close()

    for asked, answer in [
        ({"type": "ping"}, error(None, "AUTH_REQUIRED", REQUIRED)),
        ({"type": "snapshot.request", "requestId": "s"}, error("s", "AUTH_REQUIRED", REQUIRED)),
        ({"type": "session.attach", "requestId": "t", "sessionId": SESSION, "cols": 80,
          "rows": 24}, error("t", "AUTH_REQUIRED", REQUIRED)),
        ({"type": "auth", "requestId": "a"},
         error("a", "AUTH_DENIED", "This device is no longer authorized.")),
    ]:
        got = await stranger.ask(asked)
        check(got == answer, "an unidentified client got %s for %s" % (got, asked))

    # Sign-in carried by the link, with compression asked for.
    auth = json.dumps({"type": "auth", "requestId": "a1", "name": "Phone"})
    link = base64.urlsafe_b64encode(auth.encode()).decode().rstrip("=")
    phone = await Phone.connect(identity(1, False), "?z=deflate&auth=" + link)
    signed_in = await phone.recv()
    check(signed_in["type"] == "auth.accepted" and signed_in["requestId"] == "a1",
          "link sign-in failed: %s" % signed_in)
    snapshot = await phone.answer({"type": "snapshot.request", "requestId": "s1"})
    check(snapshot["type"] == "snapshot", "no snapshot: %s" % snapshot)
    check(SESSION in [s["id"] for s in snapshot["snapshot"]["sessions"]], "session not listed")

    # Attach, type, and follow the echo and a long output in order.
    stream = Stream()
    buffer = await attach(phone, stream, "at1")
    stream_id = buffer["streamId"]
    await phone.send({"type": "session.input", "sessionId": SESSION,
                      "data": "echo marker-$((6*7)); seq 1 4000; echo first-$((1+1))\r"})
    await follow(phone, stream, b"first-2")
    check(b"marker-42" in stream.data, "the echo is missing")
    check(phone.binary_frames > 0, "no large message came compressed")
    resume_at = stream.end()
    await phone.ws.close()

    # More output while no one watches, typed from a second connection.
    typist = await Phone.connect(identity(1, False))
    check((await typist.answer({"type": "auth", "requestId": "a2"}))["type"] == "auth.accepted",
          "second sign-in failed")
    await typist.send({"type": "session.input", "sessionId": SESSION,
                       "data": "seq 5000 6000; echo second-$((2+1))\r"})
    # Resume where the first connection stopped: nothing lost, nothing twice.
    phone = await Phone.connect(identity(1, False))
    check((await phone.answer({"type": "auth", "requestId": "a3"}))["type"] == "auth.accepted",
          "third sign-in failed")
    await attach(phone, stream, "at2", (stream_id, resume_at))
    await follow(phone, stream, b"second-3")

    # A failing request is answered and the connection stays.
    failed = await phone.answer({"type": "session.rename", "requestId": "r", "sessionId": "none",
                                 "title": "x"})
    check(failed.get("code") == "COMMAND_FAILED", "a failing request got %s" % failed)
    after = await phone.answer({"type": "snapshot.request", "requestId": "s2"})
    check(after["type"] == "snapshot", "the connection did not go on after a failure")

    # The stranger saw nothing of all this.
    got = await stranger.ask("not json")
    check(got == error(None, "BAD_MESSAGE", "The message could not be parsed."),
          "an unidentified client received %s" % got)

    # The device unpairs itself: every connection of it is cut off.
    await phone.send({"type": "device.unpair", "requestId": "u"})
    seen = []
    try:
        while True:
            seen.append((await phone.recv()).get("type"))
    except websockets.ConnectionClosed:
        pass
    check(seen and seen[-1] == "device.removed" and "ok" in seen,
          "the unpairing connection saw %s" % seen)
    typist_seen = []
    try:
        while True:
            typist_seen.append((await typist.recv()).get("type"))
    except websockets.ConnectionClosed:
        pass
    check("device.removed" in typist_seen, "the other connection saw %s" % typist_seen)
    back = await Phone.connect(identity(1, False))
    check(await back.ask({"type": "auth", "requestId": "a4"}) ==
          error("a4", "AUTH_DENIED", "This device is no longer authorized."),
          "a revoked device signed in again")

    print("RESULT " + json.dumps({"from": stream.start,
                                  "bytes": base64.b64encode(stream.data).decode()}))


try:
    asyncio.run(main())
except Failed as failure:
    print("FAIL " + str(failure))
    sys.exit(1)
