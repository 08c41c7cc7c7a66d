#!/usr/bin/env python3
"""The real application under load and across an update, on a display of the
test's own (see real_window.py).

A counter session taken away from the page and brought back fifty times,
`yes` running for a minute in a visible window, and an update swapped in
under a running application, which must come back from the new install.

    real_app_test.py --exe build-asan/src/quorvane [unittest arguments]

Exits 77 (skipped) when Xvfb, openbox or xdotool is missing.
"""
import ctypes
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

import real_window
from real_window import (LONG, PANE_LEFT, RealWindowCase, alive, own_memory_kib, resident_kib,
                         wait_for, wait_for_quietly, web_processes)

# Batches of numbers the counter prints: one while its pane is away and one
# while it shows, for each of the fifty returns.
RETURNS = 50
PER_BATCH = 5


def children(pid):
    """The pids whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return found


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def processes_with_argument(argument, env_home):
    """The pids of this user's processes that have `argument` and run with
    HOME `env_home` (other tests run beside this one).

    A process that starts a program forks first, and until the child reaches
    exec it shows its parent's command line and environment; on a loaded
    machine that lasts long enough to be seen. Such a child, whose parent
    matches too, is the same application and is left out."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if argument.encode() in args and ("HOME=" + env_home).encode() in environ:
            found.append(int(entry))
    return [pid for pid in found if parent_of(pid) not in found]


def prompt_pixels(png):
    """How many pixels of the image have the prompt's colour (magenta)."""
    done = subprocess.run(["convert", png, "-fuzz", "12%", "-fill", "black", "+opaque", "#ff00ff",
                           "-fill", "white", "-opaque", "#ff00ff", "-format", "%[fx:mean*w*h]",
                           "info:"], capture_output=True, text=True)
    try:
        return round(float(done.stdout.strip()))
    except ValueError:
        return 0


def exchange(a, b):
    """Swaps two paths in one step, as the updater does (renameat2 with
    RENAME_EXCHANGE)."""
    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd, rename_exchange = -100, 2
    if libc.renameat2(at_fdcwd, os.fsencode(a), at_fdcwd, os.fsencode(b), rename_exchange) != 0:
        raise OSError(ctypes.get_errno(), "renameat2 exchange " + a)


class ProcessSearch(unittest.TestCase):
    """The search for the application's processes, against a stand-in that
    forks a child which never reaches exec and so keeps its command line."""

    def test_a_fork_that_has_not_run_its_program_is_not_a_second_process(self):
        home = tempfile.mkdtemp(prefix="quorvane-search-")
        self.addCleanup(shutil.rmtree, home, True)
        forking = subprocess.Popen(
            [sys.executable, "-c", FORK_AND_WAIT, "--searched-for"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env={**os.environ, "HOME": home})
        self.addCleanup(forking.stdout.close)
        self.addCleanup(forking.wait)
        self.addCleanup(forking.stdin.close)
        child = int(forking.stdout.readline())
        self.assertEqual(parent_of(child), forking.pid)
        self.assertEqual(processes_with_argument("--searched-for", home), [forking.pid])
        # Another user of the same argument under another HOME is not counted.
        self.assertEqual(processes_with_argument("--searched-for", home + "-other"), [])


# Forks, says the child's pid, and holds both until standard input closes.
FORK_AND_WAIT = """
import os, sys
child = os.fork()
if child == 0:
    sys.stdin.read()
    os._exit(0)
print(child, flush=True)
sys.stdin.read()
os.waitpid(child, 0)
"""


class RealApp(RealWindowCase):
    # --- helpers ------------------------------------------------------------

    def pane_crop(self, window, bottom=130):
        """The pane but its lowest `bottom` pixels, as an `import` crop."""
        x, y, width, height = self.frame(window)
        return f"{width - PANE_LEFT - 60}x{height - 90 - bottom}+{x + PANE_LEFT + 20}+{y + 90}"

    def page_lines(self, what, session):
        """The page's sync-log lines of one kind for a session."""
        return self.log_findall(rf"\[QVSync\] {what} session={session}\b[^\n]*")

    def new_session(self, folder, *command):
        """A session started from the command line in `folder` (its project),
        running `command`; its id."""
        os.makedirs(folder, exist_ok=True)
        done = self.run_cli("new", "--cwd", folder, "-d", *(["--", *command] if command else []))
        return done.stdout.strip().split()[-1]

    def bring_to_front(self, session, effect, what):
        """A second launch asks the window for `session` until `effect` holds."""
        def asked():
            if effect():
                return True
            self.assertEqual(self.start_app("--focus-session", session).wait(LONG), 0)
            return wait_for_quietly(effect, 20)
        wait_for(what, asked, pause=0)

    def open_project(self, window, row, effect, what):
        """Clicks the sidebar's `row`-th project until `effect` holds: the
        way a person switches projects, and a click costs the machine far
        less than a second launch of a sanitizer build."""
        def opened():
            if effect():
                return True
            # The project rows are 42 px apart, the first one's middle 109 px
            # below the top of the window's content.
            self.xdotool("mousemove", "--window", window, "80", str(109 + 42 * row),
                         "click", "1")
            return wait_for_quietly(effect, 15, pause=0.05)
        wait_for(what, opened, pause=0)

    # --- the tests ------------------------------------------------------------

    def test_a_counter_brought_back_fifty_times_shows_every_number_once(self):
        # The page logs its attaches, replays and snapshots through the host.
        self.host_env["QUORVANE_SYNC_DEBUG"] = "1"
        self.start_host()
        self.app = self.start_app()
        window = self.window()
        wait_for("the window to hear the host", lambda: "host connection: connected" in self.log())
        marks = self.path("marks")
        os.makedirs(marks)
        # Each batch waits for the test's word and says when it is out; the
        # numbers fill the screen from its top without scrolling, with no
        # space (a row's trailing spaces do not show), so the screen shows
        # every number the pane was given. The loop starts no program: its
        # pause is a read that times out on a pipe no one writes to, so that
        # a batch follows its word within a few hundredths of a second.
        os.mkfifo(os.path.join(marks, "never"))
        counter = (
            f"cd {marks}; exec 9<>never; printf '\\033[?25l\\033[H\\033[2J'; n=0; b=0;"
            f" while [ $b -lt {2 * RETURNS} ]; do"
            f"  while [ ! -e go-$b ]; do read -r -t 0.02 -u 9; done;"
            f"  for ((k = 0; k < {PER_BATCH}; k++)); do n=$((n+1)); printf '%d,' $n; done;"
            f"  : > out-$b; b=$((b+1));"
            f" done; printf '\\nend %d' $n; : > finished; exec sleep 100000")
        counting = self.new_session(self.path("counter"), "bash", "-c", counter)
        self.new_session(self.path("other"))  # the second project, with a shell
        # The second project's terminal comes forward, the counter's comes back:
        # first at a second launch's request, then from the sidebar, where the
        # counter's project is the first row (the projects keep the order
        # they were made in).
        attached = lambda: len(self.page_lines("attach send", counting))
        replayed = lambda: len(self.page_lines("buffer", counting))
        self.bring_to_front(counting, lambda: replayed() >= 1, "the counter's pane")

        def batch(b):
            open(os.path.join(marks, f"go-{b}"), "w").close()
            # A file's presence, looked for often: a hundred batches.
            wait_for(f"batch {b}", lambda: os.path.exists(os.path.join(marks, f"out-{b}")),
                     pause=0.02)
        for turn in range(RETURNS):
            snapshots = len(self.page_lines("snapshot", counting))
            self.open_project(window, 1, lambda: len(self.page_lines("snapshot", counting)) >
                              snapshots, f"the other project, turn {turn}")
            # Printed while the pane is away: it comes with the next attach.
            batch(2 * turn)
            before = attached(), replayed()
            self.open_project(window, 0, lambda: attached() > before[0] and replayed() > before[1],
                              f"the counter again, turn {turn}")
            # Printed while the pane shows: it comes as live output.
            batch(2 * turn + 1)
        wait_for("the counter's end", lambda: os.path.exists(os.path.join(marks, "finished")))
        total = 2 * RETURNS * PER_BATCH
        print(f"the counter's pane attached {attached()} times")
        self.assertGreaterEqual(attached(), RETURNS + 1)

        # What the page received: every return asked from where its snapshot
        # ended and was answered from there, each queued chunk following the
        # one before.
        self.check_offsets(counting)

        # What the pane shows: every number once, in order, as the session
        # printed them (the page logs its screen's rows while it is idle).
        ended = wait_for("the pane's screen with the counter's end", lambda: [
            line for line in self.page_lines("screen", counting) if f"end {total}" in line])
        screen = json.loads(ended[-1][ended[-1].index("{"):])
        lines = []
        for row in screen["rows"]:
            if row.startswith("~") and lines:
                lines[-1] += row[1:]
            else:
                lines.append(row[1:])
        self.screenshot("counter-returned")
        self.assertEqual(lines, ["".join(f"{n}," for n in range(1, total + 1)), f"end {total}"])

    def check_offsets(self, session):
        lines = re.findall(rf"\[QVSync\] ((?:restore|buffer|pend|snapshot|attach send)"
                           rf" session={session}\b[^\n]*)", self.log())
        restored = None  # where the restored snapshot ended, for the next answer
        next_queued = None  # where the next queued chunk must begin
        deltas = 0
        for line in lines:
            if line.startswith("restore"):
                restored = int(re.search(r"upTo=(\d+)", line).group(1))
            elif line.startswith("buffer"):
                end = int(re.search(r"end=(\d+)", line).group(1))
                delta = re.search(r"delta from=(\d+)", line)
                if restored is not None:
                    self.assertIsNotNone(delta, f"a return replayed everything: {line}")
                    self.assertEqual(int(delta.group(1)), restored, line)
                    deltas += 1
                restored = None
                next_queued = end
            elif line.startswith("pend"):
                offset, length = (int(re.search(rf"{k}=(\d+)", line).group(1))
                                  for k in ("off", "len"))
                self.assertEqual(offset, next_queued, f"a queued chunk out of place: {line}")
                next_queued = offset + length
        print(f"{deltas} returns resumed from their snapshot")
        self.assertGreaterEqual(deltas, RETURNS // 2)

    def test_yes_for_a_minute_keeps_memory_bounded_and_ctrl_c_shows_the_prompt(self):
        self.start_host()
        # The sanitizer keeps freed memory aside (256 MB by default) before it
        # reuses it: that is the instrument's, not the application's.
        self.env["ASAN_OPTIONS"] = ("detect_leaks=0:quarantine_size_mb=8:"
                                    "thread_local_quarantine_size_kb=64")
        self.app = self.start_app()
        window, _ = self.open_terminal()

        wait_for("the web process", lambda: web_processes(self.app.pid))

        def memory(read):
            """`read` (KiB) of the application and of its web process, in MB."""
            return {"application": (read(self.app.pid) or 0) / 1024,
                    "web process": max((read(p) or 0) / 1024
                                       for p in web_processes(self.app.pid))}
        # Each sample reads both measures: what a process holds of its own
        # (see own_memory_kib; about what a system monitor shows as its
        # memory), and its resident size, which also counts the libraries'
        # pages every process mapping them shares.
        own_peaks = {"application": 0.0, "web process": 0.0}

        def sample():
            for name, value in memory(own_memory_kib).items():
                own_peaks[name] = max(own_peaks[name], value)
            return memory(resident_kib)
        # Before the flood: what the window holds with a prompt on its pane,
        # once the page has started: a command run on the pane, then a few
        # seconds for the page's collections to settle. Read as the tab
        # opens, the reading left out about 100 MB the page takes on while it
        # finishes starting.
        page_started = self.path("page-started")
        self.run_in_pane(window, f"touch {page_started}", page_started)
        time.sleep(5)
        idle = sample()
        idle_own = dict(own_peaks)
        shell, ready = self.path("shell-pid"), self.path("yes-started")
        # A prompt of its own on a colour nothing else in the window has, so
        # that its return shows on the screen.
        self.run_in_pane(window, "PS1='\\[\\e[48;2;255;0;255m\\]back at the prompt\\[\\e[0m\\] ';"
                         f" echo $$ > {shell}; touch {ready}; yes", ready)
        with open(shell) as f:
            shell_pid = int(f.read())

        def yes_pids():
            return [p for p in children(shell_pid) if command_name(p) == "yes"]
        wait_for("yes to run", yes_pids)
        yes_pid = yes_pids()[0]

        def written():
            """What yes has written to the terminal so far, in bytes: the
            flood's pace, which the window's back pressure sets."""
            try:
                with open(f"/proc/{yes_pid}/io") as f:
                    return int(re.search(r"wchar: (\d+)", f.read()).group(1))
            except (OSError, AttributeError):
                return 0
        written_before = written()
        peaks = dict(idle)
        samples = 0
        started = time.monotonic()
        while time.monotonic() - started < 60:
            self.assertIsNone(self.app.poll(), "the application ended under yes")
            self.assertTrue(yes_pids(), "yes ended early")
            for name, value in sample().items():
                peaks[name] = max(peaks[name], value)
            samples += 1
            time.sleep(3)
        flood = (written() - written_before) / 2**20
        print(f"over {samples} samples in 60 s of yes (yes wrote {flood:.0f} MiB meanwhile):")
        for name in peaks:
            print(f"  {name}: its own memory {idle_own[name]:.0f} MB idle, "
                  f"{own_peaks[name]:.0f} MB at most; resident {idle[name]:.0f} MB idle, "
                  f"{peaks[name]:.0f} MB at most")
        # The whole pane: the prompt comes on its last line.
        crop = self.pane_crop(window, bottom=5)
        self.assertEqual(prompt_pixels(self.screenshot("yes-running", crop=crop)), 0)
        # Ctrl+C, again only while yes still runs (a key can be lost while the
        # window manager moves the focus): yes ends and the prompt shows in
        # the pane within seconds, the output before it dropped or passed.
        # The pane is read straight from the display every few hundredths
        # of a second: a screenshot and its analysis take seconds on a
        # loaded machine. The bound is a loaded machine's: beside another
        # window case on two cores, yes ended 8 s after the first Ctrl+C.
        # (Beside a two-job compile on the same two cores, load 17 to 37,
        # the prompt showed 2.5 to 5.9 s after it; the README says where
        # that time goes.)
        bound = 60
        # The prompt comes on the pane's last line: its lowest rows are read.
        width, height, left, top = map(int, re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)",
                                                         crop).groups())
        strip = f"{width}x80+{left}+{top + height - 80}"
        magenta = b"\xff\x00\xff"

        def prompt_shown():
            pixels = self.grab(strip)
            return sum(pixels[at:at + 3] == magenta for at in range(0, len(pixels), 3)) > 100

        # The web process's peak comes after Ctrl+C as well: the page shows the
        # screen first and then rebuilds the whole scrollback behind it. The
        # memory is read every half second from here until the prompt has
        # been back for a few seconds, which covers that rebuilding.
        sampled = 0.0
        after_ctrl_c = 0.0

        def sample_now_and_then():
            nonlocal sampled, after_ctrl_c
            if time.monotonic() - sampled >= 0.5:
                sampled = time.monotonic()
                sample()
                after_ctrl_c = max(after_ctrl_c, memory(own_memory_kib)["web process"])

        pressed = time.monotonic()
        print(f"Ctrl+C first pressed at {time.time():.3f} (wall clock)")
        self.keys(window, "ctrl+c")
        ended = shown = None
        looked = 0.0  # when the pane was last read without the prompt
        pressed_again = pressed
        while time.monotonic() - pressed < bound and shown is None:
            sample_now_and_then()
            now = time.monotonic()
            if ended is None and not yes_pids():
                ended = now - pressed
            elif ended is None and now - pressed_again > 5:
                self.keys(window, "ctrl+c")
                pressed_again = now
            if prompt_shown():
                shown = time.monotonic() - pressed
            else:
                looked = now - pressed
                time.sleep(0.02)
        # The screenshot shows what the reading saw. A catch-up that showed
        # the screen first is followed by one that fetches the lines above it
        # again, and the pane is redrawn meanwhile (for a second or two): a
        # screenshot taken then is taken again once the prompt is back, and
        # the print says so.
        screenshot = self.screenshot("yes-prompt", crop=crop)
        if shown is not None and prompt_pixels(screenshot) <= 100:
            gone = time.monotonic() - pressed
            wait_for("the prompt to show again", prompt_shown, limit=bound, pause=0.02)
            print(f"the prompt was gone again {gone:.2f} s after Ctrl+C and back "
                  f"{time.monotonic() - pressed:.2f} s after it")
            screenshot = self.screenshot("yes-prompt-again", crop=crop)
        self.assertGreater(prompt_pixels(screenshot), 100)
        print("after Ctrl+C: yes ended " + (f"in {ended:.2f} s" if ended is not None else
                                            f"not within {bound} s") +
              ", the prompt showed " + (f"in {looked:.2f} to {shown:.2f} s" if shown is not None
                                        else f"not within {bound} s"))
        self.assertIsNotNone(ended, f"Ctrl+C did not reach the session within {bound} s")
        self.assertIsNotNone(shown, f"the prompt did not show within {bound} s of Ctrl+C")
        settled = time.monotonic()
        while time.monotonic() - settled < 5:
            sample_now_and_then()
            time.sleep(0.1)
        print(f"  after Ctrl+C: the web process's own memory {after_ctrl_c:.0f} MB at most")
        # What each holds of its own stays under a bound at every sample. In
        # the web process the scrollback is about 90 MB of its script heap
        # (50,000 lines of 12-byte cells) over about 55 MB idle; the flood's
        # drawn output is collected before it piles up (the heap is sized for
        # a small machine), and a catch-up's rebuilt scrollback writes over
        # the lines its reset let go of rather than living beside them. The
        # flood adds a bounded amount to the resident size: the
        # page is fed at most its backlog's bound ahead of what it has drawn.
        for name in own_peaks:
            self.assertLess(own_peaks[name], 300,
                            f"the {name} held up to {own_peaks[name]:.0f} MB of its own")
        self.assertLess(idle_own["web process"], 300,
                        f"the web process held {idle_own['web process']:.0f} MB of its own idle")
        for name in peaks:
            self.assertLess(peaks[name] - idle[name], 300,
                            f"the {name} grew from {idle[name]:.0f} MB to {peaks[name]:.0f} MB")
        # The shell takes commands again.
        typed = self.path("after-yes")
        self.run_in_pane(window, f"echo after > {typed}", typed, "after\n")

    def install_tree(self, folder, modified):
        """An install tree as the updater finds one: the executable, the
        window module beside it and the desktop entry that marks a tree; the
        executable dated `modified` (a later date is a newer build)."""
        os.makedirs(folder)
        exe = os.path.join(folder, "quorvane")
        shutil.copy2(real_window.EXE, exe)
        shutil.copy2(os.path.join(os.path.dirname(real_window.EXE), "quorvane-gtk.so"), folder)
        with open(os.path.join(folder, "com.quorvane.desktop.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Quorvane\nExec=quorvane\n")
        os.utime(exe, (modified, modified))
        return exe

    def test_an_update_swapped_in_relaunches_the_application_from_the_new_tree(self):
        apps = self.path("apps")
        running = os.path.join(apps, "Quorvane")
        now = time.time()
        exe = self.install_tree(running, now - 3600)
        # The host and the application from the installed tree.
        real_window.EXE, installed_from = exe, real_window.EXE
        self.addCleanup(setattr, real_window, "EXE", installed_from)
        self.start_host()
        self.app = self.start_app()
        window, session = self.open_terminal()
        old_app = self.app.pid
        connected = self.log().count("host connection: connected")
        # A newer build staged beside the tree and swapped in: the two trade
        # places in one step and the old one goes aside as "<tree>.old".
        staged = os.path.join(apps, ".quorvane-update", "files", "Quorvane")
        self.install_tree(staged, now)
        exchange(staged, running)
        os.rename(staged, running + ".old")
        new_exe = os.stat(exe)
        # The host restarts from the new tree, as the updater starts it.
        with open(self.path("host.out"), "ab") as out:
            replacement = subprocess.Popen([exe, "--replace", "--headless"], stdout=out,
                                           stderr=out, env=self.env, start_new_session=True)
        self.started.append(replacement)
        # The application finds the host newer than itself and starts again
        # from the path it was started from: the new tree.
        self.assertEqual(self.app.wait(LONG), 0)
        def relaunched_now():
            return [p for p in processes_with_argument("--relaunched-from", self.env["HOME"])
                    if alive(p)]
        wait_for("the relaunched application", relaunched_now)
        # A child the application forks to start a helper outlives that
        # fork's intermediate for a moment and is adopted elsewhere: what
        # counts is the one application that stays; a second that lives on
        # fails here.
        wait_for_quietly(lambda: len(relaunched_now()) == 1, LONG)
        relaunched = relaunched_now()
        self.assertEqual(len(relaunched), 1, relaunched)
        pid = relaunched[0]
        self.addCleanup(lambda: alive(pid) and os.kill(pid, signal.SIGKILL))
        self.assertNotEqual(pid, old_app)
        exe_link = os.readlink(f"/proc/{pid}/exe")
        self.assertEqual(exe_link, exe)
        running_file = os.stat(f"/proc/{pid}/exe")
        self.assertEqual((running_file.st_dev, running_file.st_ino), (new_exe.st_dev, new_exe.st_ino))
        wait_for("the relaunched window to hear the host",
                 lambda: self.log().count("host connection: connected") > connected)
        # The new host runs from the new tree too.
        wait_for("the host from the new tree", lambda: any(
            os.stat(f"/proc/{p}/exe").st_ino == new_exe.st_ino
            for p in processes_with_argument("--replace", self.env["HOME"]) if alive(p)))
        # The window comes back and its terminal takes keys.
        self.assertEqual([s["id"] for s in self.sessions()], [session])
        window = self.window()
        typed = self.path("after-update.txt")
        self.run_in_pane(window, f"echo updated > {typed}", typed, "updated\n")
        # One window and no message box: the relaunch is silent.
        windows = self.xdotool("search", "--onlyvisible", "--name", "Quorvane").split()
        self.screenshot("relaunched")
        self.assertEqual(windows, [window])
        self.assertNotIn("could not relaunch", self.log())
        self.assertTrue(alive(pid))


if __name__ == "__main__":
    sys.exit(real_window.main())
