#!/usr/bin/env python3
"""Terminal benchmarks: the attach client against a raw pseudo-terminal and
tmux, in the same run, each shown in a pseudo-terminal this script reads as
the user's terminal would. The throughput run also times bench/pty_relay (a
program that only copies a second pseudo-terminal into the first): the
floor for anything that shows a program living on a terminal of its own.

  bench/terminal.py [--exe build/src/quorvane] throughput [--mb 64] [--rounds 5]
                    [--fixture NAME] [--cpu] [--against EXE] [--no-tmux]
      time until the terminal has shown all of `cat` of a file: lines of
      plain text, or with --fixture the recorded output of a program
      (tests/host/core/fixtures/rec/NAME.rec: compiler, htop, ...) repeated
      to the size; with --cpu, also the CPU seconds each way took: the
      program on the terminal (the relay, the attach client), and for
      quorvane the host's and the keeper's during the run; --against times
      another build too, with a host and keeper of its own, in the same
      rounds (a change judged against its base on a busy machine)
  bench/terminal.py [--exe build/src/quorvane] interrupt [--rounds 5]
      time from a Ctrl+C to the end of `yes` flooding a terminal that tmux
      draws, in a terminal of quorvane against the same program in tmux
  bench/terminal.py [--exe build/src/quorvane] latency [--samples 300]
      keystroke-to-echo latency, alone and while another session floods; also
      times a byte relayed through as many processes as a keystroke and its
      echo pass between threads in quorvane (keeper, host and attach client),
      with no work on the way: the floor this machine's wake-ups set for
      that path

The host runs on a private runtime, data and home folder, and is stopped at
the end; tmux runs on a private socket without a configuration file.
"""

import argparse
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

COLS, ROWS = 120, 40
TOKEN = "-7f3a"  # printed as "DO-7f3aNE", so the command line never matches


class Terminal:
    """A program on a fresh pseudo-terminal; reads everything it shows."""

    def __init__(self, argv, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        import fcntl
        import struct
        import termios

        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.tail = b""
        self.received = 0

    def read_until(self, needle, limit):
        """Reads until `needle` has been shown; the seconds it took, or None."""
        start = time.monotonic()
        needle = needle.encode() if isinstance(needle, str) else needle
        while True:
            left = limit - (time.monotonic() - start)
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 1 << 16)
            except OSError:
                return None
            if not data:
                return None
            self.received += len(data)
            self.tail = (self.tail + data)[-4096:]
            if needle in self.tail:
                self.tail = b""
                return time.monotonic() - start

    def drain(self):
        """Reads whatever is there without waiting."""
        while select.select([self.fd], [], [], 0)[0]:
            try:
                if not os.read(self.fd, 1 << 16):
                    return
            except OSError:
                return

    def write(self, data):
        os.write(self.fd, data)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        os.close(self.fd)


class Drainer:
    """A terminal whose output is read and thrown away in the background."""

    def __init__(self, terminal):
        import threading

        self.terminal = terminal
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            if select.select([self.terminal.fd], [], [], 0.1)[0]:
                try:
                    if not os.read(self.terminal.fd, 1 << 16):
                        return
                except OSError:
                    return

    def close(self):
        self.stop = True
        self.thread.join()
        self.terminal.close()


class Setup:
    def __init__(self, exe):
        self.exe = os.path.abspath(exe)
        self.root = tempfile.mkdtemp(prefix="quorvane-bench-", dir="/tmp")
        for sub in ("run", "home", "data"):
            os.makedirs(os.path.join(self.root, sub))
        os.chmod(os.path.join(self.root, "run"), 0o700)
        self.env = dict(os.environ)
        self.env.update(
            XDG_RUNTIME_DIR=os.path.join(self.root, "run"),
            TMPDIR=self.root,
            HOME=os.path.join(self.root, "home"),
            XDG_DATA_HOME=os.path.join(self.root, "data"),
            QUORVANE_DATA_DIR=os.path.join(self.root, "data"),
            SHELL="/bin/sh",
            TERM="xterm-256color",
            PS1="$ ",
        )
        for name in ("TMUX", "QUORVANE_SESSION_ID", "QUORVANE_SYNC_DEBUG"):
            self.env.pop(name, None)
        self.tmux = ["tmux", "-f", "/dev/null", "-S", os.path.join(self.root, "tmux.sock")]
        self.host = subprocess.Popen(
            [self.exe, "--host"], env=self.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sock = os.path.join(self.root, "run", "quorvane-%d" % os.getuid(), "quorvane-tty.sock")
        deadline = time.monotonic() + 30
        while not os.path.exists(sock):
            if time.monotonic() > deadline:
                sys.exit("the host did not start")
            time.sleep(0.05)

    @property
    def relay(self):
        """bench/pty_relay of the same build: the cost of a second
        pseudo-terminal with nothing else in between."""
        build = os.path.dirname(os.path.dirname(self.exe))
        return os.path.join(build, "bench", "pty_relay")

    def quorvane(self, *words):
        return [self.exe, *words]

    def tmux_client(self, window_command):
        """A tmux client attached to a new session running the command."""
        session = "s%d" % int(time.monotonic() * 1e6)
        subprocess.run(self.tmux + ["new-session", "-d", "-s", session, "-x", str(COLS),
                                    "-y", str(ROWS), window_command], env=self.env, check=True)
        return Terminal(self.tmux + ["attach-session", "-t", session], self.env)

    def keeper_pid(self):
        """The keeper the host started: the process running on this setup's
        runtime folder that is neither the host nor a client."""
        mark = ("XDG_RUNTIME_DIR=" + os.path.join(self.root, "run")).encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == self.host.pid:
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = f.read().split(b"\0")
                with open("/proc/%s/environ" % entry, "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if mark in environ and any(b"keeper" in word for word in argv):
                return int(entry)
        return None

    def close(self):
        subprocess.run(self.quorvane("stop"), env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        try:
            self.host.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.host.kill()
        subprocess.run(self.tmux + ["kill-server"], env=self.env, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)


def proc_stat(pid):
    """The fields of /proc/PID/stat after the command's name; None when the
    process is gone."""
    if pid is None:
        return None
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def cpu_seconds(pid):
    """User and system CPU seconds of a process, its ended threads too; 0
    for none."""
    fields = proc_stat(pid)
    if fields is None:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def minor_faults(pid):
    """The pages a process touched for the first time (or again, after
    giving them back): each costs a trap into the kernel."""
    fields = proc_stat(pid)
    return 0 if fields is None else int(fields[7])


def recorded_output(name):
    """A recording's output reads joined, without what was typed: each read
    is a line "<ms> <length>" (typed input "> <ms> <length>") followed by its
    bytes and a newline."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "host", "core",
                        "fixtures", "rec", name + ".rec")
    with open(path, "rb") as f:
        data = f.read()
    out = bytearray()
    at = 0
    while at < len(data):
        typed = data.startswith(b"> ", at)
        line_end = data.index(b"\n", at)
        length = int(data[at + (2 if typed else 0):line_end].split()[1])
        if not typed:
            out += data[line_end + 1:line_end + 1 + length]
        at = line_end + 1 + length + 1
    if not out:
        sys.exit("no output recorded in " + path)
    return bytes(out)


def throughput(setup, megabytes, rounds, fixture=None, cpu=False, against=None, tmux=True):
    path = os.path.join(setup.root, "big.txt")
    with open(path, "wb") as out:
        if fixture:
            once = recorded_output(fixture)
            for _ in range(-(-megabytes * 1024 * 1024 // len(once))):
                out.write(once)
        else:
            line = (b"0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ " * 2)[:100]
            line += b"\n"
            for _ in range(megabytes * 1024 * 1024 // len(line)):
                out.write(line)
    size = os.path.getsize(path)
    command = "cat %s; printf 'DO%%sNE\\n' %s" % (path, TOKEN)
    done = "DO" + TOKEN + "NE"
    ways = [
        ("raw pty", lambda: Terminal(["sh", "-c", command], setup.env)),
        ("pty relay", lambda: Terminal([setup.relay, "sh", "-c", command], setup.env)),
        ("tmux", lambda: setup.tmux_client("sh -c \"%s; sleep 600\"" % command.replace('"', '\\"'))),
        ("quorvane", lambda: Terminal(setup.quorvane("new", "--", "sh", "-c", command), setup.env)),
    ]
    if not tmux:
        ways = [way for way in ways if way[0] != "tmux"]
    # The build each quorvane way runs: its host, and its keeper once known.
    builds = {"quorvane": setup}
    if against:
        ways.append(("against", lambda: Terminal(against.quorvane("new", "--", "sh", "-c", command),
                                                 against.env)))
        builds["against"] = against
    print("cat of %.1f MB of %s until the terminal has shown all of it, %d rounds"
          % (size / 1e6, fixture or "plain lines", rounds))
    # A virtual machine's neighbours move one run by half its time: every
    # round runs each way once, in a turning order, and the ratio is the
    # median of the rounds' own ratios to the raw terminal.
    times = {name: [] for name, _ in ways}
    received = {}
    # CPU seconds per way and process: the program on the terminal, and
    # the host and the keeper while quorvane's way runs.
    used = {name: {} for name, _ in ways}
    faults = {}
    keepers = {}
    if cpu:
        # A first session starts the keeper, to be measured from the start.
        for name, build in builds.items():
            first = Terminal(build.quorvane("new", "--", "sh", "-c",
                                            "printf 'DO%%sNE\\n' %s" % TOKEN), build.env)
            first.read_until(done, 60)
            first.close()
            keepers[name] = build.keeper_pid()
    for round_ in range(rounds):
        turn = round_ % len(ways)
        for name, start in ways[turn:] + ways[:turn]:
            behind = ({"host": builds[name].host.pid, "keeper": keepers.get(name)}
                      if name in builds else {})
            before = {part: cpu_seconds(pid) for part, pid in behind.items()}
            faults_before = {part: minor_faults(pid) for part, pid in behind.items()}
            began = time.monotonic()
            reading = time.thread_time()
            terminal = start()
            took = terminal.read_until(done, 600)
            elapsed = time.monotonic() - began
            # This script's own reading, the user's terminal's part.
            judge = time.thread_time() - reading
            if cpu:
                used[name].setdefault("reader", []).append(judge)
            if cpu and (name == "pty relay" or name in builds):
                used[name].setdefault("terminal", []).append(cpu_seconds(terminal.pid))
                for part, pid in behind.items():
                    used[name].setdefault(part, []).append(cpu_seconds(pid) - before[part])
                faults.setdefault(name, {}).setdefault("terminal", []).append(
                    minor_faults(terminal.pid))
                for part, pid in behind.items():
                    faults[name].setdefault(part, []).append(minor_faults(pid) - faults_before[part])
            terminal.close()
            if took is None:
                print("  %-10s did not finish within 600 s" % name)
                return
            times[name].append(elapsed)
            received[name] = terminal.received
    raw = times["raw pty"]
    if against:
        print("  quorvane: %s\n  against:  %s" % (setup.exe, against.exe))
    for name, _ in ways:
        took = statistics.median(times[name])
        ratio = statistics.median(t / r for t, r in zip(times[name], raw))
        # tmux draws the screen, not every byte; the attach client and the
        # raw terminal pass every byte on.
        print("  %-10s %7.2f s  %7.1f MB/s  x%.2f raw  (the terminal received %.1f MB)"
              % (name, took, size / 1e6 / took, ratio, received[name] / 1e6))
        if used[name]:
            print("  %10s CPU s: %s" % ("", ", ".join(
                "%s %.2f" % (part, statistics.median(seconds))
                for part, seconds in used[name].items())
                + ("; minor faults: " + ", ".join(
                    "%s %d" % (part, statistics.median(counts))
                    for part, counts in faults[name].items()) if name in builds else "")))
    if against:
        # The two builds in the same round met the same neighbours.
        pairs = [q / a for q, a in zip(times["quorvane"], times["against"])]
        print("  quorvane / against: median x%.2f (rounds %s)"
              % (statistics.median(pairs), " ".join("%.2f" % r for r in pairs)))


def echo_times(terminal, samples):
    """Types a short unique word at a time (as one write, the way a key's
    bytes arrive) and times its echo; a word not echoed within 30 s ends
    the run."""
    times = []
    if terminal.read_until(b"ready", 30) is None:
        return times  # never came up: no echo to time
    time.sleep(0.2)
    terminal.drain()
    for i in range(samples):
        word = b"q%03dz" % (i % 1000)
        began = time.monotonic()
        terminal.write(word)
        took = terminal.read_until(word, 30)
        if took is None:
            break
        times.append(time.monotonic() - began)
        if i % 20 == 19:
            terminal.write(b"\r")  # keeps the line short
            terminal.drain()
        time.sleep(0.01)
    return times


# The threads a keystroke and its echo pass through, one hand-off each: the
# attach client's key reader and loop, the host's socket worker, blocking
# pool, session writer and keeper link, the keeper's connection reader, the
# shell, the keeper's terminal reader and connection writer, the host's
# keeper link, session reader, consumer and socket worker, the client's
# socket reader and loop, and the terminal that shows it.
PATH_HAND_OFFS = 16


def relay_times(hops, samples):
    """A byte handed along `hops` - 1 processes over pipes and back, timed
    as `echo_times` times a word, at the same pace."""
    pipes = [os.pipe() for _ in range(hops)]
    children = []
    for i in range(hops - 1):
        pid = os.fork()
        if pid == 0:
            try:
                while True:
                    byte = os.read(pipes[i][0], 1)
                    if not byte:
                        break
                    os.write(pipes[i + 1][1], byte)
            finally:
                os._exit(0)
        children.append(pid)
    times = []
    try:
        for _ in range(samples):
            began = time.monotonic()
            os.write(pipes[0][1], b"x")
            os.read(pipes[-1][0], 1)
            times.append(time.monotonic() - began)
            time.sleep(0.01)
    finally:
        for pid in children:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        for read_end, write_end in pipes:
            os.close(read_end)
            os.close(write_end)
    return times


def quantiles(times):
    """The median and the 99th percentile of `times`, in seconds."""
    ordered = sorted(times)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    return statistics.median(ordered), p99


def report(name, times, raw=None):
    """One line; with the raw pseudo-terminal's times, each figure also as
    a multiple of the raw one."""
    if not times:
        print("  %-22s no echo" % name)
        return
    median, p99 = quantiles(times)
    ratios = ""
    if raw:
        raw_median, raw_p99 = quantiles(raw)
        ratios = "   (x%.1f, x%.1f raw)" % (median / raw_median, p99 / raw_p99)
    print("  %-22s median %7.3f ms   p99 %7.3f ms   (%d samples)%s"
          % (name, median * 1e3, p99 * 1e3, len(times), ratios))


def latency(setup, samples):
    echo = "echo ready; exec cat"
    flood_file = os.path.join(setup.root, "flood.txt")
    with open(flood_file, "wb") as out:
        out.write(b"flood " * 200000)
    flood = "while :; do cat %s; done" % flood_file
    print("keystroke to echo")
    for flooded in (False, True):
        suffix = " + flood" if flooded else ""
        # Raw pseudo-terminal: the echo comes from the line discipline.
        other = Drainer(Terminal(["sh", "-c", flood], setup.env)) if flooded else None
        terminal = Terminal(["sh", "-c", echo], setup.env)
        raw = echo_times(terminal, samples)
        report("raw pty" + suffix, raw)
        terminal.close()
        report("relay of %d%s" % (PATH_HAND_OFFS, suffix), relay_times(PATH_HAND_OFFS, samples),
               raw)
        if other:
            other.close()
        # tmux: the flood in another session of the same server, watched.
        other = Drainer(setup.tmux_client(flood)) if flooded else None
        terminal = setup.tmux_client("sh -c '%s'" % echo)
        report("tmux" + suffix, echo_times(terminal, samples), raw)
        terminal.close()
        if other:
            other.close()
        # The attach client: the flood in another session of the host, attached.
        other = (Drainer(Terminal(setup.quorvane("new", "--", "sh", "-c", flood), setup.env))
                 if flooded else None)
        terminal = Terminal(setup.quorvane("new", "--", "sh", "-c", echo), setup.env)
        report("quorvane" + suffix, echo_times(terminal, samples), raw)
        terminal.close()
        if other:
            other.close()


def interrupt_time(setup, window_command, word):
    """Starts `window_command` (which runs `yes word`) in a tmux window, lets
    it flood for 3 s, types Ctrl+C and times until `yes` has ended; None if
    it never started or did not end within 60 s."""
    session = "i%d" % int(time.monotonic() * 1e6)
    subprocess.run(setup.tmux + ["new-session", "-d", "-s", session, "-x", str(COLS), "-y",
                                 str(ROWS), window_command], env=setup.env, check=True)
    pattern = "^yes " + word + "$"

    def running():
        return subprocess.run(["pgrep", "-f", pattern], stdout=subprocess.DEVNULL).returncode == 0

    try:
        deadline = time.monotonic() + 30
        while not running():
            if time.monotonic() > deadline:
                return None
            time.sleep(0.05)
        time.sleep(3)
        began = time.monotonic()
        subprocess.run(setup.tmux + ["send-keys", "-t", session, "C-c"], env=setup.env, check=True)
        while running():
            if time.monotonic() - began > 60:
                return None
            time.sleep(0.005)
        return time.monotonic() - began
    finally:
        subprocess.run(setup.tmux + ["kill-session", "-t", session], env=setup.env,
                       stderr=subprocess.DEVNULL)


def interrupt(setup, rounds):
    """A key typed while the terminal is still drawing a flood waits behind
    the output queued ahead of it: how long a Ctrl+C takes to stop `yes`."""
    print("Ctrl+C until `yes` has ended, drawn by tmux, %d rounds" % rounds)
    ways = [
        ("tmux", lambda word: "yes " + word),
        ("quorvane", lambda word: " ".join(setup.quorvane("new", "--", "yes", word))),
    ]
    times = {name: [] for name, _ in ways}
    for round_ in range(rounds):
        for name, command in ways:
            word = "flood%s-%d" % (TOKEN, round_)
            took = interrupt_time(setup, command(word), word)
            if took is None:
                print("  %-10s did not start or stop" % name)
                return
            times[name].append(took)
    base = statistics.median(times["tmux"])
    for name, _ in ways:
        took = statistics.median(times[name])
        print("  %-10s median %6.3f s   worst %6.3f s   (x%.1f tmux)"
              % (name, took, max(times[name]), took / base))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default="build/src/quorvane")
    sub = parser.add_subparsers(dest="what", required=True)
    t = sub.add_parser("throughput")
    t.add_argument("--mb", type=int, default=64)
    t.add_argument("--rounds", type=int, default=5)
    t.add_argument("--fixture", help="a recording in tests/host/core/fixtures/rec, by name")
    t.add_argument("--cpu", action="store_true", help="also the CPU seconds of each way")
    t.add_argument("--against", help="another build's executable, timed in the same rounds")
    t.add_argument("--no-tmux", action="store_true", help="leaves tmux out")
    i = sub.add_parser("interrupt")
    i.add_argument("--rounds", type=int, default=5)
    l = sub.add_parser("latency")
    l.add_argument("--samples", type=int, default=300)
    args = parser.parse_args()
    # Tails are the machine's as much as the program's: say how busy it was.
    print("load average %.1f on %d processors" % (os.getloadavg()[0], os.cpu_count()))
    setup = Setup(args.exe)
    against = None
    try:
        if args.what == "throughput":
            against = Setup(args.against) if args.against else None
            throughput(setup, args.mb, args.rounds, args.fixture, args.cpu, against,
                       not args.no_tmux)
        elif args.what == "interrupt":
            interrupt(setup, args.rounds)
        else:
            latency(setup, args.samples)
    finally:
        if against:
            against.close()
        setup.close()


if __name__ == "__main__":
    main()
