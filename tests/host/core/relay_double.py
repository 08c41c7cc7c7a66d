#!/usr/bin/python3
"""A stand-in for the account service's push relay, over HTTPS on loopback.

It makes its own certificate for 127.0.0.1 and the P-256 keys of the test's
devices (and one outsider's), answers each POST with the next answer the test
queued in answers.json (default: 200 {"result":"delivered"}), and records each
request in requests.jsonl together with what the sealed envelope opens to: it
opens it here, with Python's cryptography, apart from the host's sealing code.

Files in the folder given as the one argument: cert.pem (the trust anchor),
devices.json ({name: seal key}), answers.json (read and shortened at each
request), requests.jsonl (one JSON object per request), port (written last,
once it listens).
"""
import base64
import datetime
import hashlib
import http.server
import ipaddress
import json
import os
import ssl
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.x509.oid import NameOID

folder = sys.argv[1]
DEVICES = ["phone", "tablet", "laptop"]


def path(name):
    return os.path.join(folder, name)


def make_certificate():
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
    now = datetime.datetime.utcnow()
    cert = (
        x509.CertificateBuilder()
        .subject_name(name)
        .issuer_name(name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=2))
        .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), False)
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
        .sign(key, hashes.SHA256())
    )
    with open(path("cert.pem"), "wb") as out:
        out.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(path("key.pem"), "wb") as out:
        out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))


def point(key):
    return key.public_key().public_bytes(serialization.Encoding.X962,
                                         serialization.PublicFormat.UncompressedPoint)


keys = {name: ec.generate_private_key(ec.SECP256R1()) for name in DEVICES}
outsider = ec.generate_private_key(ec.SECP256R1())


def open_with(key, blob):
    ephemeral = blob[:65]
    nonce = blob[65:77]
    sealed = blob[77:]
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), ephemeral)
    secret = key.exchange(ec.ECDH(), peer)
    derived = HKDF(algorithm=hashes.SHA256(), length=32, salt=ephemeral,
                   info=b"quorvane-push-v1 key").derive(secret)
    return AESGCM(derived).decrypt(nonce, sealed, b"quorvane-push-v1")


def key_id(key):
    digest = hashlib.sha256(point(key)).digest()[:8]
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


def inspect(envelope):
    """What the envelope opens to with each device key, and whether an
    outsider's key opens it."""
    seen = {"v": envelope.get("v"), "k": envelope.get("k")}
    blob = base64.b64decode(envelope["sealed"], validate=True)
    for name, key in keys.items():
        try:
            plain = open_with(key, blob)
        except Exception:
            continue
        seen["device"] = name
        seen["k_matches"] = envelope.get("k") == key_id(key)
        seen["plain_bytes"] = len(plain)
        try:
            seen["plain"] = json.loads(plain.decode("utf-8", errors="strict"))
        except (UnicodeDecodeError, ValueError) as error:
            seen["plain_error"] = str(error)
    try:
        open_with(outsider, blob)
        seen["outsider_opened"] = True
    except Exception:
        seen["outsider_opened"] = False
    return seen


def next_answer():
    try:
        with open(path("answers.json")) as f:
            answers = json.load(f)
    except (FileNotFoundError, ValueError):
        answers = []
    if not answers:
        return 200, {"result": "delivered"}
    first = answers.pop(0)
    with open(path("answers.json.tmp"), "w") as f:
        json.dump(answers, f)
    os.replace(path("answers.json.tmp"), path("answers.json"))
    return first["status"], first["body"]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        raw = self.rfile.read(length)
        record = {
            "path": self.path,
            "authorization": self.headers.get("authorization"),
            "client": self.headers.get("x-quorvane-client"),
            "cache": self.headers.get("cache-control"),
        }
        try:
            body = json.loads(raw)
            record["body"] = body
            if isinstance(body.get("data"), dict):
                record["opened"] = inspect(body["data"])
        except Exception as error:  # recorded for the test to see
            record["error"] = repr(error)
        status, answer = next_answer()
        with open(path("requests.jsonl"), "a") as out:
            out.write(json.dumps(record) + "\n")
        data = json.dumps(answer).encode()
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main():
    make_certificate()
    with open(path("devices.json"), "w") as out:
        json.dump({name: base64.b64encode(point(key)).decode() for name, key in keys.items()}, out)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(path("cert.pem"), path("key.pem"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(path("port.tmp"), "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(path("port.tmp"), path("port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
