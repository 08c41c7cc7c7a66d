#!/usr/bin/env python3
"""The page in the real window: what a pane shows against what the session sent.

Typed text on a pane's screen against a terminal emulator no one here wrote
(libvterm, through ctypes) fed the host's replay of the same session at the
pane's size; vim's mouse across a project switch; a counter's numbers across
50 project switches; `yes` in view with the web process's memory flat; and
screenshots of the waiting screen, one pane and the resume screen. Each on a
display, host and folders of its own (see real_window.py).

The pane's screen is read from the sync log: with sync debug on, a visible
pane logs its screen rows ("screen session=... upTo=<offset> {json}") every
few seconds when they changed.

    real_page_test.py --exe build-asan/src/quorvane [unittest arguments]

Exits 77 (skipped) when Xvfb, openbox or xdotool is missing.
"""
import ctypes
import ctypes.util
import json
import os
import re
import subprocess
import sys
import time
import unittest

import real_window
from real_window import (PANE_LEFT, RealWindowCase, resident_kib, wait_for,
                         wait_for_quietly, web_processes)

SCREEN_LINE = re.compile(r"screen session=(\S+) at=stats upTo=(\d+) (\{.*\})\s*$")


class _Pos(ctypes.Structure):
    _fields_ = [("row", ctypes.c_int), ("col", ctypes.c_int)]


class _Rect(ctypes.Structure):
    _fields_ = [("start_row", ctypes.c_int), ("end_row", ctypes.c_int),
                ("start_col", ctypes.c_int), ("end_col", ctypes.c_int)]


def _libvterm():
    name = ctypes.util.find_library("vterm") or "libvterm.so.0"
    try:
        lib = ctypes.CDLL(name)
    except OSError:
        return None
    vp = ctypes.c_void_p
    for fn, restype, argtypes in (
            ("vterm_new", vp, [ctypes.c_int, ctypes.c_int]),
            ("vterm_free", None, [vp]),
            ("vterm_set_utf8", None, [vp, ctypes.c_int]),
            ("vterm_set_size", None, [vp, ctypes.c_int, ctypes.c_int]),
            ("vterm_obtain_screen", vp, [vp]),
            ("vterm_obtain_state", vp, [vp]),
            ("vterm_screen_enable_altscreen", None, [vp, ctypes.c_int]),
            ("vterm_screen_reset", None, [vp, ctypes.c_int]),
            ("vterm_input_write", ctypes.c_size_t, [vp, ctypes.c_char_p, ctypes.c_size_t]),
            ("vterm_screen_get_text", ctypes.c_size_t,
             [vp, ctypes.c_char_p, ctypes.c_size_t, _Rect]),
            ("vterm_state_get_cursorpos", None, [vp, ctypes.POINTER(_Pos)])):
        f = getattr(lib, fn)
        f.restype = restype
        f.argtypes = argtypes
    return lib


class Vterm:
    """libvterm's screen: rows of text without trailing blanks, and the cursor."""

    lib = _libvterm()

    def __init__(self, cols, rows):
        lib = self.lib
        self.vt = lib.vterm_new(rows, cols)
        lib.vterm_set_utf8(self.vt, 1)
        self.screen = lib.vterm_obtain_screen(self.vt)
        lib.vterm_screen_enable_altscreen(self.screen, 1)
        lib.vterm_screen_reset(self.screen, 1)
        # libvterm restores a cursor that was never saved with a zeroed pen;
        # terminals restore their defaults then, which a save at the start
        # gives it too.
        self.feed(b"\x1b7")
        self.cols, self.rows = cols, rows

    def __del__(self):
        self.lib.vterm_free(self.vt)

    def feed(self, data):
        self.lib.vterm_input_write(self.vt, data, len(data))

    def resize(self, cols, rows):
        self.lib.vterm_set_size(self.vt, rows, cols)
        self.cols, self.rows = cols, rows

    def text_rows(self):
        buf = ctypes.create_string_buffer(16 * self.cols + 16)
        rows = []
        for r in range(self.rows):
            n = self.lib.vterm_screen_get_text(self.screen, buf, len(buf),
                                               _Rect(r, r + 1, 0, self.cols))
            rows.append(buf.raw[:n].decode("utf-8", "replace").rstrip(" "))
        while rows and rows[-1] == "":
            rows.pop()
        return rows

    def cursor(self):
        pos = _Pos()
        self.lib.vterm_state_get_cursorpos(self.lib.vterm_obtain_state(self.vt),
                                           ctypes.byref(pos))
        return [pos.col, pos.row]


def screen_lines(screen, cols):
    """The pane's rows as the lines the program wrote: a row marked "~"
    continues the row before it, which was full (the log trims its trailing
    blanks, given back here)."""
    lines = []
    for row in screen["rows"]:
        if row[0] == "~" and lines:
            lines[-1] = lines[-1].ljust(len(lines[-1]) + (-len(lines[-1])) % cols) + row[1:]
        else:
            lines.append(row[1:])
    return lines


def counted_numbers(screen, cols):
    """The counter's numbers once its end mark shows, else None. The mark is
    looked for in the joined lines: the count decides where it falls, and it
    may wrap between two rows like the numbers do."""
    text = "\n".join(screen_lines(screen, cols))
    if "counting:" not in text or ":counted" not in text:
        return None
    return text.split("counting:", 1)[1].split(":counted", 1)[0].split()


class ReadingTheCountersScreen(unittest.TestCase):
    """How the counter case reads a screen the page logged (no display)."""

    def test_the_end_mark_and_the_numbers_are_read_across_wrapped_rows(self):
        # A 12-column pane; "~" marks a row that continues the one before.
        cases = (
            ("the mark inside a row",
             ["|counting: 1", "~2 3 :counted", "|$"], ["1", "2", "3"]),
            ("the mark wrapped after its colon",
             ["|counting: 8", "~9 10 11 12 1", "~3 14 15 16 :", "~counted", "|$"],
             [str(n) for n in range(8, 17)]),
            ("the mark wrapped inside its word",
             ["|counting: 5", "~6 7 8 9 10 1", "~1 12 :counte", "~d"],
             [str(n) for n in range(5, 13)]),
            ("the count not ended", ["|counting: 5", "~6 7 8 9 10 1", "~1 12 :"], None),
            ("the mark on a row of its own, not a continuation",
             ["|counting: 1 2", "|:counted"], ["1", "2"]),
        )
        for name, rows, numbers in cases:
            with self.subTest(name):
                self.assertEqual(counted_numbers({"rows": rows}, 12), numbers)


class RealPage(RealWindowCase):
    # --- reading the pane and the host ----------------------------------

    def pane_screens(self, session):
        """Every screen the page logged for the session, oldest first:
        (offset applied, {"grid": "CxR", "cursor": [x, y], "rows": [...]})."""
        found = []
        for line in self.log().splitlines():
            m = SCREEN_LINE.search(line)
            if m and m.group(1) == session:
                try:
                    found.append((int(m.group(2)), json.loads(m.group(3))))
                except ValueError:
                    pass
        return found

    def pane_screen(self, session):
        screens = self.pane_screens(session)
        return screens[-1] if screens else None

    def ask_host(self, message):
        """One request on the terminal socket, as a terminal client sends
        it: its answer, which must not be an error."""
        answers = self.local_requests(message)
        self.assertIsNotNone(answers, f"no answer without an error to {message}")
        return answers[0]

    def host_buffer(self, session, cols, rows):
        """The host's replay of the session, asked as a watching terminal
        client does (no claim on its size)."""
        return self.ask_host({"type": "session.attach", "sessionId": session, "cols": cols,
                              "rows": rows, "claim": False})

    def judged_screen(self, buffer, cols, rows):
        """libvterm's screen after the replay's segments, each at the size it
        was written at, then at the pane's size."""
        vt = None
        for segment in buffer.get("segments", []):
            c, r = segment.get("cols") or cols, segment.get("rows") or rows
            if vt is None:
                vt = Vterm(c, r)
            elif (c, r) != (vt.cols, vt.rows):
                vt.resize(c, r)
            vt.feed(segment.get("data", "").encode())
        vt = vt or Vterm(cols, rows)
        if (cols, rows) != (vt.cols, vt.rows):
            vt.resize(cols, rows)
        return vt.text_rows(), vt.cursor()

    # --- projects -----------------------------------------------------------

    def add_project(self, name):
        """A saved project in a folder of its own, with one shell session
        (made as a phone makes them): the session's id."""
        folder = self.path(name)
        os.makedirs(folder)
        made = self.ask_host({"type": "project.create", "name": name, "path": folder})
        project = [p["id"] for p in made["snapshot"]["projects"] if p.get("path") == folder][0]
        before = {s["id"] for s in made["snapshot"]["sessions"]}
        made = self.ask_host({"type": "session.create", "projectId": project, "shellId": "bash"})
        return [s["id"] for s in made["snapshot"]["sessions"] if s["id"] not in before][0]

    def open_project(self, window, row, session):
        """Clicks the sidebar's `row`-th project until the page has attached
        the pane of `session`, one of its tabs, again."""
        def opened():
            mark = len(self.log())
            # The project rows are 42 px apart, the first one's middle 109 px
            # below the top of the window's content.
            self.xdotool("mousemove", "--window", window, "80", str(109 + 42 * row),
                         "click", "1")
            return wait_for_quietly(lambda: f"buffer session={session} " in self.log()[mark:], 15,
                                    pause=0.05)
        wait_for(f"project row {row} shown", opened, pause=0)

    def steady_screenshot(self, name):
        """A screenshot once the page has painted and two in a row agree: a
        loaded machine paints seconds after the page changed."""
        def steady():
            first = self.screenshot(name)
            time.sleep(2)
            return self.painted(first) and not self.differs(first, self.screenshot(name))
        wait_for(f"the {name} screen painted", steady, pause=0)

    @staticmethod
    def rows_text(screen):
        """The pane's rows without their wrap marks."""
        rows = [row[1:].rstrip(" ") for row in screen["rows"]]
        while rows and rows[-1] == "":
            rows.pop()
        return rows

    @staticmethod
    def grid(screen):
        cols, rows = screen["grid"].split("x")
        return int(cols), int(rows)

    # --- the tests --------------------------------------------------------

    def test_typed_text_on_the_pane_equals_libvterms_screen_of_the_session(self):
        if Vterm.lib is None:
            self.skipTest("libvterm is not installed")
        self.host_env = {"QUORVANE_SYNC_DEBUG": "1"}
        self.start_host()
        self.app = self.start_app()
        window, session = self.open_terminal()
        wait_for("the pane's screen in the log", lambda: self.pane_screen(session))
        done = self.path("typed-done")
        # Cleared first, so that what the screen shows was written at the
        # pane's size; then wide and combined characters, colour, a tab, a
        # line longer than the pane, and lines that scroll.
        self.run_in_pane(
            window,
            r"clear; echo typed-$((6*7)); printf '\303\251t\303\251 \346\274\242\345\255\227"
            r" e\314\201 tab\there\n'; printf '\033[1;31mred\033[0m plain\n'; seq 1 8;"
            rf" printf '%0250d\n' 7; touch {done}", done, typed=True)
        # Typed and left on the prompt: the line editor's echo. Keys lost
        # on a loaded machine are typed again over an emptied line.
        def typed():
            self.xdotool("key", "ctrl+u")
            self.xdotool("type", "--delay", "20", "echo left on the prompt")
            return wait_for_quietly(lambda: any(
                row.endswith("echo left on the prompt")
                for row in (self.pane_screen(session) or (0, {"rows": []}))[1]["rows"]), 20)
        wait_for("the typed line on the pane", typed, pause=0)

        def settled():
            offset, screen = self.pane_screen(session) or (0, None)
            if screen is None or not any("left on the prompt" in r for r in screen["rows"]):
                return None
            cols, rows = self.grid(screen)
            buffer = self.host_buffer(session, cols, rows)
            if buffer.get("endOffset") != offset:
                return None
            return screen, buffer
        screen, buffer = wait_for("the pane's screen of every byte sent", settled)
        # The screen is painted on a later frame than the one its bytes were
        # parsed in, which a loaded machine can hold back a while.
        time.sleep(3)
        self.screenshot("one-pane")
        cols, rows = self.grid(screen)
        judged_rows, judged_cursor = self.judged_screen(buffer, cols, rows)
        print(f"grid {cols}x{rows}; the pane's rows:", *self.rows_text(screen), sep="\n  ")
        self.assertEqual(self.rows_text(screen), judged_rows)
        self.assertEqual(screen["cursor"], judged_cursor)
        self.assertTrue(any(r.startswith("typed-42") for r in judged_rows), judged_rows)

    def test_vim_with_mouse_takes_a_click_after_a_project_switch(self):
        self.host_env = {"QUORVANE_SYNC_DEBUG": "1"}
        self.start_host()
        self.app = self.start_app()
        window, session = self.open_terminal()
        other = self.add_project("other")
        position, ready, text = self.path("position"), self.path("vim-ready"), self.path("lines")
        with open(text, "w") as f:
            f.writelines(f"{n:03d} " + "x" * 100 + "\n" for n in range(200))
        with open(self.path("vimrc"), "w") as f:
            f.write("set nocompatible mouse=a ttymouse=sgr\n"
                    f"nnoremap Q :call writefile([line('.') . ',' . col('.')], '{position}')<CR>\n"
                    f"autocmd VimEnter * call writefile(['ready'], '{ready}')\n")
        self.run_in_pane(window, f"vim -u {self.path('vimrc')} {text}", ready)

        def where():
            try:
                with open(position) as f:
                    return f.read().strip()
            except OSError:
                return None

        def clicked(not_at):
            """Clicks in the middle of the pane until vim says its cursor
            moved; its position."""
            def moved():
                self.xdotool("mousemove", "--window", window, str(PANE_LEFT + 400), "400",
                             "click", "1")
                self.keys(window, "Q")
                return wait_for_quietly(lambda: where() not in (None, not_at) and where(), 10)
            return wait_for("vim to take the click", moved, pause=0)

        def home():
            def there():
                self.keys(window, "g", "g", "0", "Q")
                return wait_for_quietly(lambda: where() == "1,1", 10)
            wait_for("vim's cursor at the top", there, pause=0)

        first = clicked("1,1")
        home()
        self.open_project(window, 1, other)
        self.open_project(window, 0, session)
        self.assertEqual(clicked("1,1"), first)
        # Painted a few frames later on a loaded machine.
        time.sleep(5)
        self.screenshot("vim-after-switch")

    def test_a_counters_numbers_are_consecutive_across_50_project_switches(self):
        self.host_env = {"QUORVANE_SYNC_DEBUG": "1"}
        self.start_host()
        self.app = self.start_app()
        window, session = self.open_terminal()
        other = self.add_project("other")
        _, screen = wait_for("the pane's screen in the log", lambda: self.pane_screen(session))
        cols, rows = self.grid(screen)
        # As many numbers as one screen holds, so that the last screen shows
        # every one: up to 999 at four cells each.
        most = max(50, min(999, 99 + (cols * (rows - 2) - 300) // 4))
        started, stop, done = self.path("started"), self.path("stop"), self.path("counted")
        with open(self.path("counter.sh"), "w") as f:
            f.write(f"touch {started}; printf 'counting:'; i=0\n"
                    f"while [ ! -e {stop} ] && [ $i -lt {most} ]; do\n"
                    "  i=$((i+1)); printf ' %d' $i; sleep 0.1\n"
                    f"done\nprintf ' :counted\\n'; touch {done}\n")
        self.run_in_pane(window, f"clear; bash {self.path('counter.sh')}", started)
        for _ in range(25):
            self.open_project(window, 1, other)
            self.open_project(window, 0, session)
        with open(stop, "w"):
            pass
        wait_for("the counter to end", lambda: os.path.exists(done))

        def settled():
            offset, screen = self.pane_screen(session) or (0, None)
            if screen is None or counted_numbers(screen, cols) is None:
                return None
            buffer = self.host_buffer(session, cols, rows)
            return screen if buffer.get("endOffset") == offset else None
        screen = wait_for("the pane's screen of the whole count", settled)
        numbers = counted_numbers(screen, cols)
        print(f"{len(numbers)} numbers on a {cols}x{rows} pane")
        self.assertGreater(len(numbers), 20)
        self.assertEqual(numbers, [str(n) for n in range(1, len(numbers) + 1)])

    def web_process(self):
        """The pid of the application's web process, or None."""
        return next(iter(web_processes(self.app.pid)), None)

    def test_yes_in_view_for_60_seconds_keeps_the_web_process_memory_flat(self):
        self.start_host()
        self.app = self.start_app()
        window, session = self.open_terminal()
        web = wait_for("the web process", self.web_process)
        started = self.path("yes-started")
        self.run_in_pane(window, f"touch {started}; yes", started)
        # The first seconds fill the scrollback and grow the script heap to
        # the size its collector keeps for this load; then the watch begins.
        time.sleep(20)
        sent_before = self.host_buffer(session, 80, 24)["endOffset"]
        samples = []
        for _ in range(60):
            samples.append(resident_kib(web))
            time.sleep(1)
        sent = self.host_buffer(session, 80, 24)["endOffset"] - sent_before
        first, last = max(samples[:20]), max(samples[40:])
        print(f"web process VmRSS (MiB), one a second: {[round(s / 1024) for s in samples]}")
        print(f"first third's peak {first / 1024:.0f} MiB, last third's peak {last / 1024:.0f} MiB;"
              f" the session sent {sent / 2**20:.0f} MiB meanwhile")
        # Flat: the collector's sawtooth under this flood measured about
        # 60 MiB between a peak and the trough after it; the page holds at
        # most 8 MiB of live output queued (16 MiB as script strings) before
        # it drops it and fetches again. 96 MiB covers both with room; a
        # page that kept what it could not parse yet would grow by the
        # session's output, hundreds of MiB over these 40 s.
        self.assertLessEqual(last - first, 96 * 1024)

    def test_screenshots_of_the_waiting_screen_and_the_resume_screen(self):
        self.host_env = {"QUORVANE_SYNC_DEBUG": "1"}
        # With no host the page waits, and asks to start one.
        self.app = self.start_app()
        wait_for("the page told missing", lambda: "host connection: missing" in self.log())
        self.window()
        self.steady_screenshot("waiting")
        self.app.kill()
        self.app.wait()
        # A session with a long history, then a host that starts again and
        # takes it back from the keeper: the next window shows the resume
        # screen until the pane has replayed.
        self.start_host()
        self.app = self.start_app()
        window, session = self.open_terminal()
        done = self.path("history-written")
        self.run_in_pane(window, f"seq 1 20000; touch {done}", done)
        self.app.kill()
        self.app.wait()
        before = len(self.log())
        self.host.kill()
        self.host.wait()

        # The new host's log may follow the old one's or begin afresh.
        def served():
            log = self.log()
            return "serving \\\\.\\pipe\\quorvane-ui-user" in (
                log[before:] if len(log) >= before else log)
        wait_for("a host the keeper started again", served)
        wait_for("the session taken back", lambda: [s["id"] for s in self.sessions()] == [session])
        self.app = self.start_app()
        # Until it lifts; the last one before is kept.
        shot = None
        while "[resume] screen lifted" not in self.log():
            taken = self.screenshot("resume-now")
            if self.painted(taken):
                shot = os.replace(taken, taken.replace("resume-now", "resume")) or True
        lifted = wait_for("the resume screen lifted",
                          lambda: re.search(r"\[resume\] screen lifted after \d+ms \(\w+\)",
                                            self.log()))
        print(f"{lifted.group(0)}; a screenshot of it: {shot is not None}")
        # Lifted (when quiet, or at its cap on a machine too loaded to be
        # quiet), it shows the session as it was.
        wait_for("the pane's screen after the resume", lambda: any(
            row == "|20000" for row in (self.pane_screen(session) or (0, {"rows": []}))[1]["rows"]))

    # The host stops reading the keeper while a session floods faster than
    # it hands output on, and its one keeper thread then sends no input
    # either: Ctrl+C never reaches the flooding program, and once the
    # keeper's queue for the host reaches its bound the keeper drops the
    # host. Run by hand to show the fault until the link is mended: whether
    # the host falls behind depends on the machine's load.
    def test_ctrl_c_stops_a_flood_in_view_and_the_shell_answers(self):
        self.start_host()
        self.app = self.start_app()
        window, _ = self.open_terminal()
        started, after = self.path("yes-started"), self.path("after-yes")
        self.run_in_pane(window, f"touch {started}; yes", started)
        time.sleep(20)

        def stopped():
            # A key can be lost on a loaded machine; a second Ctrl+C at the
            # prompt only gives a fresh prompt.
            self.keys(window, "ctrl+c")
            self.type_line(window, f"echo after > {after}")
            return wait_for_quietly(lambda: os.path.exists(after), 15)
        wait_for("the flood stopped and a command run", stopped, pause=0)


if __name__ == "__main__":
    sys.exit(real_window.main())
