#!/usr/bin/env python3
"""What every real-window test stands on: a display of the test's own.

`RealWindowCase` starts Xvfb with openbox, and on demand `quorvane --host` and
`quorvane`, in a HOME, XDG folders, TMPDIR and runtime directory of each
test's own; it drives the window with xdotool and reads what happened through
the command line, the files a shell writes and the processes that remain.
Screenshots go to the current folder (real-*.png) for a person to look at. A
test file subclasses it and ends with `sys.exit(real_window.main())`, which
takes `--exe build-asan/src/quorvane` and exits 77 (skipped) when Xvfb,
openbox or xdotool is missing.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

EXE = None
HERE = os.path.dirname(os.path.abspath(__file__))
# The gate stand-in and the plain WebSocket client the host benchmarks use,
# for the tests that pair a device.
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "bench"))
import gate_peers  # noqa: E402
# Generous bounds: a loaded two-core machine runs a sanitizer build here.
LONG = 90.0
# Where a tab's pane begins, from the window's left edge: the sidebar lies
# to its left.
PANE_LEFT = 260
# When the running case began: each step it notes is timed from there.
_began = time.monotonic()


def note(step):
    """One line on standard error with the seconds since the case began: a
    slow case's log shows where its time went (ctest keeps it)."""
    print(f"[{time.monotonic() - _began:7.1f} s] {step}", file=sys.stderr, flush=True)


def _text(data):
    """Bytes of the log as a file opened as text reads them (its line ends
    made newlines)."""
    return data.decode(errors="replace").replace("\r\n", "\n").replace("\r", "\n")


def wait_for(what, check, limit=LONG, pause=0.2):
    """Polls `check` until it answers something true; fails after `limit` s.
    A named wait notes how long it took."""
    started = time.monotonic()
    deadline = started + limit
    while True:
        value = check()
        if value:
            if what:
                note(f"{time.monotonic() - started:6.1f} s for {what}")
            return value
        if time.monotonic() > deadline:
            if what:
                note(f"gave up after {limit:.0f} s on {what}")
            raise AssertionError("gave up waiting for " + what)
        time.sleep(pause)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended too.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def resident_kib(pid):
    """The process's resident memory in KiB (VmRSS), or None once it ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def own_memory_kib(pid):
    """The process's own resident memory in KiB, or None once it ended: what
    it allocated itself (RssAnon, which a system monitor shows as its
    memory) and the shared memory it maps (RssShmem), without the pages of
    files (libraries, fonts) that the page cache holds for every process
    mapping them. VmRSS counts those too, and how much of them a process
    touched says little about what it holds."""
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                name, _, value = line.partition(":")
                if name in ("RssAnon", "RssShmem"):
                    fields[name] = int(value.split()[0])
    except OSError:
        return None
    return sum(fields.values()) if len(fields) == 2 else None


def web_processes(app_pid):
    """The pids of the application's web processes (its descendants that
    WebKit names so; a name is cut to 15 characters), lowest first."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                name, rest = f.read().rsplit(")", 1)
            parents[int(entry)] = (int(rest.split()[1]), name.split("(", 1)[1])
        except (OSError, IndexError, ValueError):
            continue
    found = []
    for pid, (_, name) in parents.items():
        if not name.startswith("WebKitWebProces"):
            continue
        up = pid
        while up in parents and up > 1:
            up = parents[up][0]
            if up == app_pid:
                found.append(pid)
                break
    return sorted(found)


class RealWindowCase(unittest.TestCase):
    def setUp(self):
        global _began
        _began = time.monotonic()
        note("case " + self.id())
        self.root = tempfile.mkdtemp(prefix="quorvane-real-", dir="/tmp")
        self.started = []  # every process this test started, to end by pid
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QUORVANE_SYNC_DEBUG"):
            env.pop(name, None)
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            env[name] = path
        env["SHELL"] = "/bin/bash"
        # GTK and WebKit keep their caches to the end of the process: the
        # exit-time leak report would change the exit status judged here.
        # The suite's other sanitizer options stay (a later option wins).
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        self.env = env
        xvfb = subprocess.Popen(
            # No auto-repeat: on a loaded machine xdotool's key release can come
            # later than the repeat delay, and the server would type the key again.
            ["Xvfb", "-displayfd", "1", "-r", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.started.append(xvfb)
        number = xvfb.stdout.readline().strip().decode()
        self.assertTrue(number, "Xvfb did not start")
        env["DISPLAY"] = ":" + number
        self.started.append(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL, env=env))
        time.sleep(0.5)
        note("display and window manager started")
        self.app = None
        self.host = None
        self.host_env = {}

    def tearDown(self):
        note("case body ended")
        result = self._outcome.result
        if any(test is self for test, _ in result.failures + result.errors):
            # What the processes said is how a failure far away is read.
            lines = self.log().splitlines()
            print(f"---- the last {min(60, len(lines))} lines of the log ----", file=sys.stderr)
            print("\n".join(lines[-60:]), file=sys.stderr)
            # The whole log and the host's own output stay beside the
            # screenshots: a failure seen once under load is read from them.
            for name, source in (("log", self.path("tmp", "quorvane-sync.log")),
                                 ("host-out", self.path("host.out")),
                                 ("app-out", self.path("app.out"))):
                kept = os.path.abspath(f"real-failed-{self._testMethodName}-{name}.txt")
                try:
                    shutil.copyfile(source, kept)
                    print("kept:", kept, file=sys.stderr)
                except OSError:
                    pass
        if self.host is not None or os.path.exists(self.control_socket()):
            self.run_cli("stop", check=False)
        for pid in self.keeper_pids():
            # The keeper may end on its own between the look and the kill
            # (the host's stop just above tells it to).
            try:
                if alive(pid):
                    os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for process in reversed(self.started):
            if process.poll() is None:
                process.kill()
            process.wait()
            if process.stdout is not None:
                process.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)
        note("torn down")

    # --- the pieces --------------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def control_socket(self):
        return self.path("run", f"quorvane-{os.getuid()}", "quorvane-ctl.sock")

    def log(self):
        """The sync log as it stands. The waits read it many times a second,
        and with sync debug on it grows to megabytes: only what was added
        since the last call is read and decoded, while the file is the one
        read before. A log the host began afresh (a starting host cuts it
        to nothing; one grown too long is moved aside) is read from its
        start: another file, a shorter one, or one that begins otherwise
        (its first line is timed to the millisecond)."""
        cache = self.__dict__.setdefault("_log_read", {"file": None, "at": 0, "text": "",
                                                       "rest": b"", "begun": 0, "head": b""})
        try:
            with open(self.path("tmp", "quorvane-sync.log"), "rb") as f:
                seen = os.fstat(f.fileno())
                if (seen.st_ino != cache["file"] or seen.st_size < cache["at"] or
                        f.read(len(cache["head"])) != cache["head"]):
                    cache.update(file=seen.st_ino, at=0, text="", rest=b"", head=b"",
                                 begun=cache["begun"] + 1)
                f.seek(cache["at"])
                added = f.read()
        except OSError:
            return ""
        cache["at"] += len(added)
        cache["head"] = (cache["head"] + added)[:256] if len(cache["head"]) < 256 else cache["head"]
        pending = cache["rest"] + added
        # Whole lines are decoded once; a line still being written is
        # decoded again at each call, until it ends.
        end = pending.rfind(b"\n") + 1
        cache["text"] += _text(pending[:end])
        cache["rest"] = pending[end:]
        return cache["text"] + _text(cache["rest"])

    def log_findall(self, pattern):
        """re.findall(pattern, self.log()) for a pattern that matches within
        one line: the whole lines searched before are not searched again."""
        if not self.log():
            return []
        read = self._log_read
        found = self.__dict__.setdefault("_log_found", {})
        known = found.get(pattern)
        if known is None or known["begun"] != read["begun"]:
            known = found[pattern] = {"begun": read["begun"], "at": 0, "found": []}
        known["found"] += re.findall(pattern, read["text"][known["at"]:])
        known["at"] = len(read["text"])
        return known["found"] + re.findall(pattern, _text(read["rest"]))

    def keeper_pids(self):
        return [int(p) for p in re.findall(r"started terminal keeper pid=(\d+)", self.log())]

    def start_host(self):
        serving = "serving \\\\.\\pipe\\quorvane-ui-user"
        before = len(self.log())
        with open(self.path("host.out"), "ab") as out:
            self.host = subprocess.Popen([EXE, "--host"], stdout=out, stderr=out,
                                         env={**self.env, **self.host_env},
                                         start_new_session=True)
        self.started.append(self.host)
        note("host started")

        # The log may tell of a host this test stopped already, or have
        # begun afresh.
        def served():
            log = self.log()
            return serving in (log[before:] if len(log) >= before else log)
        wait_for("the host's desktop pipe", served)

    def start_app(self, *args):
        note("application started " + " ".join(args))
        with open(self.path("app.out"), "ab") as out:
            app = subprocess.Popen([EXE, *args], stdout=out, stderr=out, env=self.env,
                                   start_new_session=True)
        self.started.append(app)
        return app

    def run_cli(self, *args, check=True):
        done = subprocess.run([EXE, *args], capture_output=True, text=True, env=self.env,
                              timeout=LONG)
        if check:
            self.assertEqual(done.returncode, 0, f"quorvane {' '.join(args)}: {done.stderr}")
        return done

    def sessions(self):
        """The host's terminals, as `quorvane --json ls` lists them; none
        while no host answers. Asked on the terminal socket the way that
        command asks: the command itself, a sanitizer build of the whole
        executable, costs more than half a second of processor a call, and
        the waits for a tab ask several times a second."""
        answers = self.local_requests({"type": "local.hello", "terminal": None},
                                      {"type": "local.list"})
        if answers is None:
            return []
        listed = answers[-1].get("sessions")
        return listed if isinstance(listed, list) else []

    def local_requests(self, *messages):
        """Sends `messages` on one connection to the terminal socket, as a
        terminal client does; their answers in order, or None when the host
        does not answer them all (not running, or going away)."""
        answers = {}
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
                sock.settimeout(LONG)
                sock.connect(self.path("run", f"quorvane-{os.getuid()}", "quorvane-tty.sock"))
                for n, message in enumerate(messages):
                    sock.sendall((json.dumps({**message, "requestId": f"local-{n}"}) +
                                  "\n").encode())
                pending = b""
                while len(answers) < len(messages):
                    chunk = sock.recv(1 << 16)
                    if not chunk:
                        return None
                    pending += chunk
                    while b"\n" in pending:
                        line, pending = pending.split(b"\n", 1)
                        try:
                            answer = json.loads(line)
                        except ValueError:
                            continue
                        if isinstance(answer, dict) and str(answer.get("requestId", "")
                                                             ).startswith("local-"):
                            answers[answer["requestId"]] = answer
        except OSError:
            return None
        ordered = [answers[f"local-{n}"] for n in range(len(messages))]
        return None if any(a.get("type") == "error" or "error" in a for a in ordered) else ordered

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True,
                              env=self.env).stdout.strip()

    def window(self, pattern=r"Quorvane$"):
        """The id of the visible window whose title matches, once it shows."""
        def find():
            ids = self.xdotool("search", "--onlyvisible", "--name", pattern).split()
            return ids[0] if ids else None
        return wait_for("a window named " + pattern, find)

    def keys(self, window, *keys):
        self.xdotool("windowactivate", "--sync", window)
        self.xdotool("key", "--clearmodifiers", *keys)

    def type_line(self, window, text):
        self.xdotool("windowactivate", "--sync", window)
        self.xdotool("type", "--delay", "20", text)
        self.xdotool("key", "Return")

    def screenshot(self, name, crop=None):
        note("screenshot " + name)
        path = os.path.abspath(f"real-{name}.png")
        subprocess.run(["import", "-window", "root", *(["-crop", crop] if crop else []), path],
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("screenshot:", path)
        return path

    def grab(self, crop):
        """The pixels of a stretch of the screen (an `import` crop) as bytes,
        three a pixel: what a poll compares. Read from the display by this
        process (a millisecond) where it can; `import` takes a few tenths of
        a second of a loaded machine's processor at every poll."""
        width, height, x, y = (int(n) for n in re.match(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)",
                                                        crop).groups())
        pixels = _x_grab(self.env["DISPLAY"], x, y, width, height)
        if pixels is not None:
            return pixels
        # A grab cut short (the server busy, the program killed) is taken
        # again rather than judged.
        for _ in range(5):
            done = subprocess.run(["import", "-window", "root", "-crop", crop, "-depth", "8",
                                   "rgb:-"], env=self.env, capture_output=True)
            if len(done.stdout) == width * height * 3:
                return done.stdout
        raise AssertionError(f"no whole grab of {crop}: {done.stderr!r}")

    @staticmethod
    def grabs_differ(a, b):
        """Whether two grabs of one stretch differ in more than a few pixels
        (as `differs` judges two screenshots)."""
        if a == b:
            return False
        changed = 0
        for at in range(0, len(a), 3):
            if a[at:at + 3] != b[at:at + 3]:
                changed += 1
                if changed > 50:
                    return True
        return False

    def differs(self, a, b):
        """Whether two screenshots differ in more than a few pixels."""
        done = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True,
                              text=True)
        try:
            return float(done.stderr.split()[0]) > 50
        except (IndexError, ValueError):
            return False

    def open_terminal(self):
        """The window with one shell tab, and the id of its session."""
        window = self.window()
        wait_for("the window to hear the host", lambda: "host connection: connected" in self.log())
        return window, self.new_tab(window)[0]

    def new_tab(self, window):
        """Opens one more tab with the shortcut; the sessions' ids after it."""
        had = len(self.sessions())
        presses = 0

        # The window shows before its page has loaded, and a key pressed
        # before then (or while a loaded window manager moves the focus)
        # goes nowhere.
        def opened():
            nonlocal presses
            presses += 1
            self.keys(window, "ctrl+shift+t")
            return wait_for_quietly(lambda: len(self.sessions()) > had, 20)
        wait_for("a new tab", opened, pause=0)
        if presses > 1:
            # A press taken as lost may only have been slow: once no tab has
            # come for a while, the ones made past the first are closed.
            def steady():
                before = self.sessions()
                time.sleep(10)
                return before == self.sessions()
            wait_for("the tabs to settle", steady, pause=0)
            while len(self.sessions()) > had + 1:
                count = len(self.sessions())
                self.keys(window, "ctrl+shift+w")
                wait_for("an extra tab closed", lambda: len(self.sessions()) < count)
        ids = [s["id"] for s in self.sessions()]
        self.assertEqual(len(ids), had + 1)
        return ids

    def run_in_pane(self, window, command, done_file, expect=None, typed=False):
        """Types `command` (which writes `done_file`) until the shell ran it
        and the file reads `expect` (when given): keys typed before the pane
        took the focus go nowhere. Unless `typed`, the command goes in a file
        that the shell sources, and only that short line is typed: each key
        passes the page, the host and the keeper before its echo, and on a
        loaded machine a long line was still echoing when the wait for its
        effect ran out."""
        if not typed:
            self.sourced = getattr(self, "sourced", 0) + 1
            name = f"typed-{self.sourced}.sh"
            with open(self.path(name), "w") as f:
                f.write(command + "\n")
            note(f"{name}: {command}")
            command = ". ~/../" + name

        def written():
            if not os.path.exists(done_file):
                return False
            if expect is None:
                return True
            with open(done_file) as f:
                if f.read() == expect:
                    return True
            os.unlink(done_file)
            return False

        def ran():
            if written():
                return True
            self.xdotool("key", "ctrl+u")
            self.type_line(window, command)
            return wait_for_quietly(written, 15)
        wait_for("the shell to run " + command, ran, pause=0)

    def state_file(self):
        return self.path("data", "com.quorvane.desktop", "quorvane.json")

    def saved_geometry(self):
        """The window geometry in the host's state file, or None."""
        try:
            with open(self.state_file()) as f:
                return json.load(f).get("windowGeometry")
        except (OSError, ValueError):
            return None

    def frame(self, window):
        """Where the window's content is on the screen, and its size:
        (x, y, width, height); its title bar lies just above."""
        out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True,
                             env=self.env).stdout
        value = {name: int(re.search(name + r":\s+(-?\d+)", out).group(1))
                 for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        return tuple(value.values())

    def net_state(self, window):
        out = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True,
                             text=True, env=self.env).stdout
        return set(re.findall(r"_NET_WM_STATE_(\w+)", out))

    def quit_app(self, window):
        """Ctrl+Shift+Q with no programs running: the application ends."""
        self.keys(window, "ctrl+shift+q")
        self.assertEqual(self.app.wait(LONG), 0)

    # --- the tests ---------------------------------------------------------

    def edit_state(self, change):
        """Stops the host, changes its state file, and starts it again."""
        self.run_cli("stop")
        self.host.wait(LONG)
        state = {}
        if os.path.exists(self.state_file()):
            with open(self.state_file()) as f:
                state = json.load(f)
        change(state)
        with open(self.state_file(), "w") as f:
            json.dump(state, f)
        self.start_host()

    def painted(self, path):
        """Whether the window's content in a screenshot shows more than one
        colour: a page not painted yet shows none of its own."""
        done = subprocess.run(["convert", path, "-crop", "1240x760+20+40", "+repage", "-format",
                               "%k", "info:"], capture_output=True, text=True)
        return done.stdout.strip().isdigit() and int(done.stdout) > 8


class _XImage(ctypes.Structure):
    # The leading members of Xlib's XImage, up to the ones read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def _xlib():
    name = ctypes.util.find_library("X11")
    try:
        lib = ctypes.CDLL(name or "libX11.so.6")
    except OSError:
        return None
    vp, ulong = ctypes.c_void_p, ctypes.c_ulong
    for fn, restype, argtypes in (
            ("XOpenDisplay", vp, [ctypes.c_char_p]),
            ("XCloseDisplay", ctypes.c_int, [vp]),
            ("XDefaultRootWindow", ulong, [vp]),
            ("XGetImage", ctypes.POINTER(_XImage),
             [vp, ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ulong,
              ctypes.c_int]),
            ("XFree", ctypes.c_int, [vp]),
            ("XSetErrorHandler", vp, [vp])):
        f = getattr(lib, fn)
        f.restype = restype
        f.argtypes = argtypes
    return lib


_X = _xlib()
# A request the server refuses (a stretch beyond the screen) makes XGetImage
# answer nothing: without a handler of its own, Xlib would end this process.
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
    lambda display, event: 0)
if _X is not None:
    _X.XSetErrorHandler(ctypes.cast(_X_ERROR_HANDLER, ctypes.c_void_p))


def _x_grab(display, x, y, width, height):
    """A stretch of the root window as RGB bytes, or None where the display
    cannot give it in the usual 32-bit layout. A connection of its own each
    time: one left open would end this process with the server it talks to
    (Xlib exits on a lost connection), before its test could clean up."""
    if _X is None:
        return None
    connection = _X.XOpenDisplay(display.encode())
    if not connection:
        return None
    try:
        z_pixmap, all_planes = 2, 0xFFFFFFFF
        image = _X.XGetImage(connection, _X.XDefaultRootWindow(connection), x, y, width, height,
                             all_planes, z_pixmap)
        if not image:
            return None
        try:
            got = image.contents
            if got.bits_per_pixel != 32 or got.bytes_per_line != 4 * width or got.byte_order != 0:
                return None
            raw = ctypes.string_at(got.data, 4 * width * height)
        finally:
            _X.XFree(image.contents.data)
            _X.XFree(image)
    finally:
        _X.XCloseDisplay(connection)
    # Blue, green, red and a byte unused, a pixel: red, green and blue kept.
    rgb = bytearray(3 * width * height)
    rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
    return bytes(rgb)


def gtk_python():
    """A Python that has the GTK 3 bindings, or None."""
    for python in (sys.executable, "/usr/bin/python3"):
        probe = ("import gi; gi.require_version('Gtk', '3.0'); gi.require_version('Gdk', '3.0');"
                 " from gi.repository import Gtk")
        if python and subprocess.run([python, "-c", probe], capture_output=True).returncode == 0:
            return python
    return None


def dbus_python():
    """A Python that has the D-Bus bindings (python3-dbus, python3-gi), or None."""
    for python in (sys.executable, "/usr/bin/python3"):
        probe = "import dbus, dbus.service, dbus.mainloop.glib; from gi.repository import GLib"
        if python and subprocess.run([python, "-c", probe], capture_output=True).returncode == 0:
            return python
    return None


def wait_for_quietly(check, limit, pause=0.2):
    try:
        return wait_for("", check, limit, pause)
    except AssertionError:
        return False


def main():
    global EXE
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    args, rest = parser.parse_known_args()
    EXE = os.path.abspath(args.exe)
    missing = [p for p in ("Xvfb", "openbox", "xdotool", "xprop", "import")
               if shutil.which(p) is None]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return 77
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1
