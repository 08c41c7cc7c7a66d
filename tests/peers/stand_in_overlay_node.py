#!/usr/bin/python3
"""A stand-in for the overlay node, for the host's tests.

It keeps the node's side of the contract with the host and nothing more: it
takes exactly the arguments the host passes, in their order ("--state-dir",
"--serve-to", "--relays" with compact JSON of "mode" and "urls",
"--exit-with-parent"), the relay token in QUORVANE_RELAY_TOKEN when there is
one, reports itself by writing status.json into its state directory, and
leaves when its standard input ends (the host is gone or let it go).

What it reports is the test's choice: the text of next-status.json in the
state directory when that file exists, else an endpoint id and a home relay.
For the tests it also appends one line per start to launches.jsonl beside
status.json: its pid, its arguments and the token it was given (null when
none).
"""

import json
import os
import sys

DEFAULT_STATUS = {"endpointId": "e" * 64, "homeRelay": "https://relay.example.net"}


def fail(message):
    sys.stderr.write("stand-in overlay node: " + message + "\n")
    sys.exit(2)


def main():
    argv = sys.argv[1:]
    expected = ["--state-dir", None, "--serve-to", None, "--relays", None, "--exit-with-parent"]
    if len(argv) != len(expected) or any(w is not None and w != g for w, g in zip(expected, argv)):
        fail("unexpected arguments %r" % argv)
    state_dir, relays = argv[1], argv[5]
    parsed = json.loads(relays)
    if list(parsed.keys()) != ["mode", "urls"]:
        fail("unexpected relay argument %r" % relays)
    with open(os.path.join(state_dir, "launches.jsonl"), "a") as out:
        out.write(json.dumps({"pid": os.getpid(), "argv": argv,
                              "token": os.environ.get("QUORVANE_RELAY_TOKEN")}) + "\n")
    wanted = os.path.join(state_dir, "next-status.json")
    if os.path.exists(wanted):
        with open(wanted) as f:
            text = f.read()
    else:
        text = json.dumps(DEFAULT_STATUS)
    status = os.path.join(state_dir, "status.json")
    with open(status + ".new", "w") as out:
        out.write(text)
    os.replace(status + ".new", status)
    # Until the host lets go.
    while sys.stdin.buffer.read(4096):
        pass


main()
