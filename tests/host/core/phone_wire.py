# What the test phones share: the check that ends a walk with its reason,
# the time any one answer may take, and a device key in the form the gate
# and the host read.
import base64
import hashlib
import struct

WAIT = 20  # seconds any one answer may take


class Failed(Exception):
    pass


def check(condition, why):
    if not condition:
        raise Failed(why)


def key_of(seed):
    blob = struct.pack(">I", 11) + b"ssh-ed25519" + struct.pack(">I", 32) + bytes([seed]) * 32
    line = "ssh-ed25519 " + base64.b64encode(blob).decode()
    fingerprint = "SHA256:" + base64.b64encode(hashlib.sha256(blob).digest()).decode().rstrip("=")
    return line, fingerprint
