#!/usr/bin/python3
"""A stand-in for the gate companion, for the host's tests.

It keeps the gate's side of the contract with the host and nothing more:
it takes exactly the arguments the host passes, in their order, and the
secret in QUORVANE_GATE_SECRET; it listens on the LAN and overlay addresses
it is given (port 0: one the system picks), reports itself ready by writing
status.json into its state directory, forwards every connection to the app
address with the gate's header line in front, and leaves when its standard
input ends (the host is gone or let it go).

It admits every device: the host is the one that decides. A device is
"SHA256:stand-in-device" unless the connection begins with a line
"GATE-IDENTITY <json>", whose members (key, publicKey, pairing,
certificate) stand in for what a real gate learns from the device's key;
the line itself is not forwarded.

For the tests it also writes stand-in-launch.json beside status.json: its
pid, its arguments and the secret it was given.
"""

import asyncio
import json
import os
import secrets
import sys
import threading

IDENTITY_PREFIX = b"GATE-IDENTITY "
IDENTITY_LIMIT = 4096


def fail(message, code=2):
    sys.stderr.write("stand-in gate: " + message + "\n")
    sys.exit(code)


def parse_arguments(argv):
    expected = ["--gate", "--state-dir", None, "--lan-listen", None, "--overlay-listen", None,
                "--app-address", None, "--exit-with-parent"]
    if len(argv) != len(expected):
        fail("expected %d arguments, got %r" % (len(expected), argv))
    for want, got in zip(expected, argv):
        if want is not None and want != got:
            fail("expected %s, got %r" % (want, argv))
    return argv[2], argv[4], argv[6], argv[8]


def split_address(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        fail("not an address: %r" % text)
    return host, int(port)


def write_atomically(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w") as out:
        out.write(text)
    os.replace(temporary, path)


async def pump(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            writer.close()


async def read_identity(reader):
    """The device's identity line, if it sent one, and the bytes after it."""
    first = await reader.read(65536)
    while (first and IDENTITY_PREFIX.startswith(first[: len(IDENTITY_PREFIX)])
           or first.startswith(IDENTITY_PREFIX)) and b"\n" not in first \
            and len(first) < IDENTITY_LIMIT:
        more = await reader.read(65536)
        if not more:
            break
        first += more
    if not first.startswith(IDENTITY_PREFIX) or b"\n" not in first:
        return {}, first
    line, _, rest = first.partition(b"\n")
    return json.loads(line[len(IDENTITY_PREFIX):]), rest


def make_handler(secret, app_host, app_port, via):
    async def handle(device_reader, device_writer):
        try:
            identity, first = await read_identity(device_reader)
            header = {"v": 1, "secret": secret, "key": "SHA256:stand-in-device", "via": via}
            header.update({k: v for k, v in identity.items()
                           if k in ("key", "publicKey", "pairing", "certificate")})
            app_reader, app_writer = await asyncio.open_connection(app_host, app_port)
        except (OSError, ValueError):
            device_writer.close()
            return
        app_writer.write(json.dumps(header).encode() + b"\n" + first)
        await app_writer.drain()
        await asyncio.gather(pump(device_reader, app_writer), pump(app_reader, device_writer))
        device_writer.close()
        app_writer.close()
    return handle


def leave_with_parent():
    # The host keeps the writing end of our standard input and never writes:
    # its end of file means the host is gone or let us go.
    while os.read(0, 4096):
        pass
    os._exit(0)


async def main():
    state_dir, lan_listen, overlay_listen, app_address = parse_arguments(sys.argv[1:])
    secret = os.environ.get("QUORVANE_GATE_SECRET", "")
    if not secret:
        fail("no secret in QUORVANE_GATE_SECRET")
    app_host, app_port = split_address(app_address)
    threading.Thread(target=leave_with_parent, daemon=True).start()

    servers = []
    for address, via in ((lan_listen, "lan"), (overlay_listen, "overlay")):
        host, port = split_address(address)
        try:
            servers.append(await asyncio.start_server(
                make_handler(secret, app_host, app_port, via), host, port, reuse_address=True))
        except OSError as error:
            fail("could not listen on %s: %s" % (address, error), 1)
    lan_port = servers[0].sockets[0].getsockname()[1]
    overlay_host, _ = split_address(overlay_listen)
    overlay_port = servers[1].sockets[0].getsockname()[1]

    write_atomically(os.path.join(state_dir, "stand-in-launch.json"), json.dumps(
        {"pid": os.getpid(), "arguments": sys.argv[1:], "secret": secret}))
    write_atomically(os.path.join(state_dir, "status.json"), json.dumps({
        "hostKey": "SHA256:stand-in-" + secrets.token_hex(8),
        "lanAddress": "%s:%d" % (split_address(lan_listen)[0], lan_port),
        "overlayAddress": "%s:%d" % (overlay_host, overlay_port),
    }))
    await asyncio.gather(*(server.serve_forever() for server in servers))


if __name__ == "__main__":
    asyncio.run(main())
