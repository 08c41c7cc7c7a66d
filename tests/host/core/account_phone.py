# A phone signed in to the account as the host's loopback listener meets it:
# the gate's header line carries its account certificate, the sign-in rides
# on the connection's link, and a real WebSocket client (Python's websockets)
# waits for the host's answer while the host checks the account. Then the
# phone, now paired, signs in by its key alone, and a report of another
# account is refused. Prints "OK" or "FAIL <why>" and exits 1.
#   account_phone.py <port> <gate secret> <authority key line>
import asyncio
import base64
import json
import socket
import sys

import websockets
from phone_wire import WAIT, Failed, check, key_of

PORT, SECRET, AUTHORITY = sys.argv[1:4]


async def connect(ident, query=""):
    sock = socket.create_connection(("127.0.0.1", int(PORT)))
    header = {"v": 1, "secret": SECRET}
    header.update(ident)
    sock.sendall((json.dumps(header) + "\n").encode())
    return await websockets.connect("ws://127.0.0.1:%s/%s" % (PORT, query), sock=sock,
                                    compression=None, max_size=None, ping_interval=None,
                                    open_timeout=WAIT)


# The answer to a request, past the updates a signed-in device receives.
async def answer_to(ws, request_id):
    while True:
        message = json.loads(await asyncio.wait_for(ws.recv(), WAIT))
        if message.get("requestId") == request_id:
            return message


async def main():
    line, fingerprint = key_of(7)
    certified = {"key": fingerprint, "publicKey": line, "via": "relay", "pairing": True,
                 "certificate": {"deviceId": "cert-phone", "name": "Pixel",
                                 "authority": AUTHORITY}}
    auth = json.dumps({"type": "auth", "requestId": "a1", "account": "A"})
    link = base64.urlsafe_b64encode(auth.encode()).decode().rstrip("=")
    ws = await connect(certified, "?auth=" + link)
    signed_in = await answer_to(ws, "a1")
    check(signed_in["type"] == "auth.accepted", "certificate sign-in: %r" % signed_in)
    check([d["id"] for d in signed_in["snapshot"]["devices"]].count("cert-phone") == 1,
          "the admitted phone is not among the devices")
    await ws.close()

    # Paired now: the key alone signs it in.
    ws = await connect({"key": fingerprint, "publicKey": line, "via": "lan", "pairing": False})
    await ws.send(json.dumps({"type": "auth", "requestId": "a2", "account": "A"}))
    check((await answer_to(ws, "a2"))["type"] == "auth.accepted", "key sign-in refused")
    await ws.send(json.dumps({"type": "device.account", "requestId": "d1", "account": "B"}))
    refused = await answer_to(ws, "d1")
    check(refused.get("code") == "ACCOUNT_CONFLICT", "another account: %r" % refused)
    await ws.close()
    print("OK")


try:
    asyncio.run(main())
except Failed as failed:
    print("FAIL " + str(failed))
    sys.exit(1)
