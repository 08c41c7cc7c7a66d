#!/usr/bin/env python3
"""The real application against a real host, on a display of the test's own.

Each test starts Xvfb with openbox, `quorvane --host` and `quorvane` in a
HOME, XDG folders, TMPDIR and runtime directory of its own, drives the window
with xdotool and judges what happened through the command line, the files a
shell writes and the processes that remain. Screenshots go to the current
folder (real-*.png) for a person to look at.

    real_host_test.py --exe build-asan/src/quorvane [unittest arguments]

Exits 77 (skipped) when Xvfb, openbox or xdotool is missing.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

EXE = None
# Generous bounds: a loaded two-core machine runs a sanitizer build here.
LONG = 90.0


def wait_for(what, check, limit=LONG, pause=0.2):
    """Polls `check` until it answers something true; fails after `limit` s."""
    deadline = time.monotonic() + limit
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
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


class RealWindow(unittest.TestCase):
    def setUp(self):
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
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        self.env = env
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.started.append(xvfb)
        number = xvfb.stdout.readline().strip().decode()
        self.assertTrue(number, "Xvfb did not start")
        env["DISPLAY"] = ":" + number
        self.started.append(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL, env=env))
        time.sleep(0.5)
        self.app = None
        self.host = None

    def tearDown(self):
        if self.host is not None or os.path.exists(self.control_socket()):
            self.run_cli("stop", check=False)
        for pid in self.keeper_pids():
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
        for process in reversed(self.started):
            if process.poll() is None:
                process.kill()
            process.wait()
            if process.stdout is not None:
                process.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- the pieces --------------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def control_socket(self):
        return self.path("run", f"quorvane-{os.getuid()}", "quorvane-ctl.sock")

    def log(self):
        try:
            with open(self.path("tmp", "quorvane-sync.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def keeper_pids(self):
        return [int(p) for p in re.findall(r"started terminal keeper pid=(\d+)", self.log())]

    def start_host(self):
        with open(self.path("host.out"), "ab") as out:
            self.host = subprocess.Popen([EXE, "--host"], stdout=out, stderr=out, env=self.env,
                                         start_new_session=True)
        self.started.append(self.host)
        wait_for("the host's desktop pipe", lambda: "serving \\\\.\\pipe\\quorvane-ui-user"
                 in self.log())

    def start_app(self, *args):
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
        done = self.run_cli("--json", "ls", check=False)
        if done.returncode != 0:
            return []
        try:
            return json.loads(done.stdout)
        except ValueError:
            return []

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

    def screenshot(self, name):
        path = os.path.abspath(f"real-{name}.png")
        subprocess.run(["import", "-window", "root", path], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("screenshot:", path)

    def open_terminal(self):
        """The window with one shell tab, and the id of its session."""
        window = self.window()

        # The window shows before its page has loaded and heard the host.
        def opened():
            self.keys(window, "ctrl+shift+t")
            return wait_for_quietly(self.sessions, 10)
        session = wait_for("a session", opened, pause=0)[0]["id"]
        return window, session

    def run_in_pane(self, window, command, done_file, expect=None):
        """Types `command` (which writes `done_file`) until the shell ran it
        and the file reads `expect` (when given): keys typed before the pane
        took the focus go nowhere."""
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

    # --- the tests ---------------------------------------------------------

    def test_keys_reach_the_session_and_ctrl_q_is_the_panes(self):
        self.start_host()
        self.app = self.start_app()
        window, _ = self.open_terminal()
        typed = self.path("typed.txt")
        self.run_in_pane(window, f"echo typed-$((6*7)) > {typed}", typed, "typed-42\n")
        # Ctrl+Q is a terminal key: the program in the pane reads it as ^Q.
        # Until `stty -ixon` has run, the line discipline takes ^Q as flow
        # control; from then on the key waits in the input queue for `cat`.
        seen = self.path("ctrl-q.txt")
        ready = self.path("ixon-off")
        self.run_in_pane(window, f"stty -ixon; touch {ready}; cat -v > {seen}", ready)
        self.keys(window, "ctrl+q")
        self.keys(window, "Return")
        self.keys(window, "ctrl+d")
        wait_for("^Q in the pane", lambda: open(seen).read() == "^Q\n"
                 if os.path.exists(seen) else False)
        self.screenshot("typed")
        self.assertIsNone(self.app.poll(), "Ctrl+Q must not quit")

    def test_quit_asks_cancel_keeps_the_host_terminate_stops_it(self):
        self.start_host()
        self.app = self.start_app()
        window, session = self.open_terminal()
        marker = self.path("sleeping")
        self.run_in_pane(window, f"touch {marker} && sleep 100", marker)
        time.sleep(2)
        self.keys(window, "ctrl+shift+q")
        dialog = self.window(r"^Quorvane$")
        time.sleep(1)
        self.screenshot("quit-dialog")
        # Cancel is the default button: Enter keeps everything.
        self.xdotool("key", "Return")
        wait_for("the dialog to close", lambda: not self.xdotool(
            "search", "--onlyvisible", "--name", r"^Quorvane$"))
        time.sleep(2)
        self.assertIsNone(self.host.poll())
        self.assertIsNone(self.app.poll())
        self.assertEqual([s["id"] for s in self.sessions()], [session])
        self.screenshot("after-cancel")
        # Again, and Terminate: the host stops and the application ends well.
        self.keys(window, "ctrl+shift+q")
        dialog = self.window(r"^Quorvane$")
        self.xdotool("windowactivate", "--sync", dialog)
        self.xdotool("key", "shift+Tab", "Return")
        self.assertEqual(self.app.wait(LONG), 0)
        self.assertEqual(self.host.wait(LONG), 0)
        wait_for("the keeper to end", lambda: not any(alive(p) for p in self.keeper_pids()))

    def test_stop_ends_the_application_with_status_zero(self):
        self.start_host()
        self.app = self.start_app()
        self.window()
        self.run_cli("stop")
        self.assertEqual(self.app.wait(LONG), 0)
        self.assertEqual(self.host.wait(LONG), 0)

    def test_with_no_host_the_page_asks_and_a_host_starts(self):
        self.app = self.start_app()
        wait_for("the page told missing", lambda: "host connection: missing" in self.log())
        window = self.window()

        # "Start host", in the middle of the gate that covers the window; the
        # page may still be loading, so until the application starts a host.
        def pressed():
            self.xdotool("mousemove", "--window", window, "639", "472", "click", "1")
            return wait_for_quietly(lambda: "host connection: starting" in self.log(), 10)
        time.sleep(5)
        self.screenshot("no-host")
        wait_for("Start host pressed", pressed, pause=0)
        wait_for("the page told connected", lambda: "host connection: connected" in self.log())
        self.assertFalse(os.path.exists(
            self.path("data", "com.quorvane.desktop", "client.json")))
        window, _ = self.open_terminal()
        self.screenshot("started-host")

    def test_a_killed_host_shows_lost_then_comes_back(self):
        self.start_host()
        self.app = self.start_app()
        window, session = self.open_terminal()
        wait_for("connected", lambda: "host connection: connected" in self.log())
        self.host.kill()
        self.host.wait()
        wait_for("the page told lost", lambda: "host connection: lost" in self.log())
        # The keeper starts a host again, and the window reconnects to it.
        wait_for("connected again", lambda: self.log().count("host connection: connected") >= 2)
        self.assertEqual([s["id"] for s in self.sessions()], [session])
        typed = self.path("after.txt")
        self.run_in_pane(window, f"echo back > {typed}", typed, "back\n")
        self.screenshot("host-back")
        self.assertIsNone(self.app.poll())

    def test_a_new_tab_key_pressed_while_the_page_loads_opens_one_tab(self):
        self.start_host()
        self.app = self.start_app()
        # Pressed once, as soon as the window shows: its page is still loading.
        window = self.window()
        self.keys(window, "ctrl+shift+t")
        session = wait_for("a tab from the early key", self.sessions)[0]["id"]
        wait_for("the page to show it", lambda: "host connection: connected" in self.log())
        time.sleep(3)
        self.assertEqual([s["id"] for s in self.sessions()], [session])
        typed = self.path("early.txt")
        self.run_in_pane(window, f"echo early > {typed}", typed, "early\n")
        self.screenshot("early-tab")

    def test_a_second_launch_focuses_a_session_and_leaves_one_application(self):
        self.start_host()
        self.app = self.start_app()
        window, session = self.open_terminal()
        second = self.start_app("--focus-session", session)
        self.assertEqual(second.wait(LONG), 0)
        time.sleep(2)
        self.assertIsNone(self.app.poll())
        apps = [p for p in self.started if p.args[:1] == [EXE] and p.poll() is None]
        self.assertEqual(apps, [self.host, self.app])


def wait_for_quietly(check, limit):
    try:
        return wait_for("", check, limit)
    except AssertionError:
        return False


def main():
    global EXE
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    args, rest = parser.parse_known_args()
    EXE = os.path.abspath(args.exe)
    missing = [p for p in ("Xvfb", "openbox", "xdotool", "import") if shutil.which(p) is None]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return 77
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
