#!/usr/bin/env python3
"""The real application against a real host, on a display of the test's own.

Quitting, stopping, a lost host, geometry, notices, drops, clicks on printed
paths and pairing, each on a display, host and folders of its own (see
real_window.py).

    real_host_test.py --exe build-asan/src/quorvane [unittest arguments]

Exits 77 (skipped) when Xvfb, openbox or xdotool is missing.
"""
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import real_window
from real_window import (HERE, LONG, PANE_LEFT, RealWindowCase, alive, dbus_python, gate_peers,
                         gtk_python, wait_for, wait_for_quietly, web_processes)


class RealWindow(RealWindowCase):
    def test_keys_reach_the_session_and_ctrl_q_is_the_panes(self):
        self.start_host()
        self.app = self.start_app()
        window, _ = self.open_terminal()
        typed = self.path("typed.txt")
        # Typed as it stands: what the shell makes of the keys is judged.
        self.run_in_pane(window, f"echo typed-$((6*7)) > {typed}", typed, "typed-42\n",
                         typed=True)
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
        # Cancel is the default button: Enter keeps everything. The dialog
        # takes the focus from the window manager, which a loaded machine
        # may not have given yet.
        self.xdotool("windowactivate", "--sync", dialog)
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
        # The gate painted (the page may still be loading) before its
        # screenshot.
        wait_for("the gate painted", lambda: self.painted(self.screenshot("no-host")))
        wait_for("Start host pressed", pressed, pause=0)
        wait_for("the page told connected", lambda: "host connection: connected" in self.log())
        self.assertFalse(os.path.exists(
            self.path("data", "com.quorvane.desktop", "client.json")))
        window, _ = self.open_terminal()
        self.screenshot("started-host")
        # The script engine's options reach the page's web process, which the
        # application started before the host; the host it started after,
        # and the shell under that, are without them.
        web = wait_for("the web process", lambda: web_processes(self.app.pid))
        with open(f"/proc/{web[0]}/environ", "rb") as f:
            options = [e for e in f.read().decode(errors="replace").split("\0")
                       if e.startswith("JSC_")]
        self.assertEqual(options, ["JSC_forceMiniVMMode=1", "JSC_forceRAMSize=402653184"])
        listed, written = self.path("shell-env.tmp"), self.path("shell-env")
        self.run_in_pane(window, f"env > {listed} && mv {listed} {written}", written)
        with open(written) as f:
            self.assertEqual([line for line in f.read().splitlines() if line.startswith("JSC_")], [])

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

    def test_three_drags_save_once_and_the_next_window_opens_at_the_saved_size(self):
        self.start_host()
        self.app = self.start_app()
        window = self.window()
        wait_for("connected", lambda: "host connection: connected" in self.log())
        self.xdotool("windowsize", window, "900", "700")
        wait_for("the new size saved", lambda: (self.saved_geometry() or {}).get("width") == 900)

        def drag_three_times():
            """The saved reports one burst of three drags made: the window's
            corner before and after, the geometry before, and each change."""
            before = self.saved_geometry()
            seen = []
            watching = threading.Event()

            def watch():
                while not watching.is_set():
                    now = self.saved_geometry()
                    if now != before and (not seen or seen[-1] != now):
                        seen.append(now)
                    time.sleep(0.01)
            watcher = threading.Thread(target=watch)
            watcher.start()
            try:
                # Three drags of the title bar in one xdotool run, well within
                # the half second of quiet that ends a burst.
                # The pointer stays on the title bar as it carries the window.
                x, y, _, _ = self.frame(window)
                drags = ["mousemove", str(x + 300), str(y - 10)]
                for _ in range(3):
                    drags += ["sleep", "0.05", "mousedown", "1", "sleep", "0.05",
                              "mousemove_relative", "--", "20", "10", "sleep", "0.05",
                              "mousemove_relative", "--", "20", "10", "sleep", "0.05",
                              "mouseup", "1"]
                self.xdotool(*drags)
                # Well past the quiet time: nothing more comes.
                if wait_for_quietly(lambda: seen, 20):
                    time.sleep(3)
            finally:
                watching.set()
                watcher.join()
            moved = self.frame(window)
            print("window from", (x, y), "to", moved, "saved", before, "then", seen)
            return (x, y), moved, before, seen

        # A loaded machine can stall a program for longer than the quiet
        # time between two of the drags, and a stall parts the burst: a
        # burst that saved more than once is tried again. Without the
        # debounce every try saves more than once. So is a burst that
        # saved nothing: the window manager may have missed the presses.
        for _ in range(3):
            (x, y), moved, before, seen = drag_three_times()
            if len(seen) == 1:
                break
        self.assertNotEqual((moved[0], moved[1]), (x, y), "the drags did not move the window")
        self.assertTrue(seen, "the drags moved the window, and nothing was saved")
        self.assertEqual(len(seen), 1, f"one saved report for the drags, not {seen}")
        # The last position, measured as the first was (the frame's corner).
        self.assertEqual((seen[0]["x"] - before["x"], seen[0]["y"] - before["y"]),
                         (moved[0] - x, moved[1] - y))
        self.assertEqual((seen[0]["width"], seen[0]["height"]), (900, 700))
        self.screenshot("dragged")
        # The next window opens at the saved size.
        self.quit_app(window)
        self.app = self.start_app()
        window = self.window()
        wait_for("the window at the saved size",
                 lambda: self.frame(window)[2:] == (900, 700))

    def test_a_saved_position_off_every_screen_opens_on_screen(self):
        self.start_host()
        self.edit_state(lambda state: state.update(windowGeometry={
            "x": 5000, "y": 4000, "width": 800, "height": 600, "maximized": False}))
        self.app = self.start_app()
        window = self.window()
        time.sleep(2)
        x, y, width, height = self.frame(window)
        self.screenshot("off-screen-saved")
        self.assertEqual((width, height), (800, 600))
        self.assertTrue(0 <= x < 1280 and 0 <= y < 1024, f"the window opened at {x},{y}")

    def test_maximise_and_full_screen_show_and_are_kept(self):
        self.start_host()
        self.app = self.start_app()
        window, _ = self.open_terminal()
        self.xdotool("windowsize", window, "900", "700")
        wait_for("the size saved", lambda: (self.saved_geometry() or {}).get("width") == 900)
        # A double click on the title bar maximises, as the window manager has
        # it. On a loaded machine the two clicks can come further apart than
        # its double-click time, and count as two single clicks: then again.
        def maximised():
            return {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= self.net_state(window)

        def double_click():
            if maximised():
                return True
            x, y, _, _ = self.frame(window)
            self.xdotool("mousemove", str(x + 300), str(y - 10), "sleep", "0.1", "click",
                         "--repeat", "2", "--delay", "80", "1")
            return wait_for_quietly(maximised, 10)
        wait_for("maximised", double_click, pause=0)
        wait_for("maximised saved, the size before kept",
                 lambda: self.saved_geometry().get("maximized") is True)
        self.assertEqual((self.saved_geometry()["width"], self.saved_geometry()["height"]),
                         (900, 700))
        time.sleep(2)
        self.screenshot("maximised")
        # F11: full screen through the page, with its hint.
        self.keys(window, "F11")
        wait_for("full screen", lambda: "FULLSCREEN" in self.net_state(window))
        time.sleep(1)
        self.screenshot("full-screen")
        time.sleep(2)
        saved = self.saved_geometry()
        self.assertEqual((saved["width"], saved["height"]), (900, 700),
                         "full screen must not become the window's saved size")
        self.keys(window, "F11")
        wait_for("full screen left, maximised again", lambda: "FULLSCREEN" not in
                 self.net_state(window) and "MAXIMIZED_VERT" in self.net_state(window))
        self.screenshot("full-screen-left")
        wait_for("maximised saved", lambda: self.saved_geometry().get("maximized") is True)
        # The next window opens maximised.
        self.quit_app(window)
        self.app = self.start_app()
        window = self.window()
        wait_for("the next window maximised",
                 lambda: {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= self.net_state(window))

    def test_a_long_command_ending_in_a_hidden_tab_shows_a_notice(self):
        # The host logs each notice it raises.
        self.host_env["QUORVANE_SYNC_DEBUG"] = "1"
        self.start_host()
        self.edit_state(lambda state: state.setdefault("settings", {}).update(
            completionNoticeThresholdMs=5000))
        self.app = self.start_app()
        window, first = self.open_terminal()
        started, release = self.path("started"), self.path("release")
        # Output keeps the session busy, no key touches it while it runs, and
        # it ends only when the test says: a loaded machine may take seconds
        # to bring the second tab forward.
        self.run_in_pane(window, f"touch {started}; while [ ! -e {release} ]; do echo tick;"
                         " sleep 0.1; done", started)
        begun = time.monotonic()
        # A second tab takes the front; the first runs on behind it.
        self.new_tab(window)
        # The first tab's ticks keep its pane changing; the second's prompt
        # stands still (this part of the pane lies below the prompt's line).
        pane = "500x300+270+160"

        def second_in_front():
            a = self.grab(pane)
            time.sleep(1)
            return not self.grabs_differ(a, self.grab(pane))
        wait_for("the second tab in front", second_in_front)
        # Past the five-second threshold, with a margin.
        time.sleep(max(0.0, 7 - (time.monotonic() - begun)))
        # The notices show at the top right of the terminals, over a blank
        # pane here: that corner before, and while the notice should show.
        corner = "380x160+890+110"
        self.screenshot("before-notice", crop=corner)
        before = self.grab(corner)
        open(release, "w").close()

        # The notice shows for seconds once the page has it; the corner is
        # looked at often from the moment the command may end.
        def shown():
            return self.grabs_differ(before, self.grab(corner))
        wait_for("the notice in the window", shown, pause=0.05)
        self.screenshot("completion-notice")
        self.assertIn("desktop notice session=" + first, self.log())

    def test_a_file_dropped_from_a_gtk_drag_source_lands_as_its_quoted_path(self):
        python = gtk_python()
        if python is None:
            self.skipTest("no Python with GTK 3 bindings (python3-gi) for the drag source")
        self.start_host()
        self.app = self.start_app()
        window, _ = self.open_terminal()
        dropped = self.path("drop me.txt")
        open(dropped, "w").close()
        # The pane's program takes every byte as it comes (no line to end),
        # so a drop that landed shows in the file without another key.
        ready, out = self.path("reading"), self.path("dropped.txt")
        self.run_in_pane(window, f"stty raw -echo; touch {ready}; cat > {out}", ready)
        source = subprocess.Popen([python, os.path.join(HERE, "drag_source.py"), dropped],
                                  env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.started.append(source)
        source_window = self.window(r"^Drag source$")
        self.xdotool("windowmove", "--sync", source_window, "900", "860")
        time.sleep(1)

        def received():
            try:
                with open(out) as f:
                    return f.read()
            except OSError:
                return ""

        def drag():
            sx, sy, sw, sh = self.frame(source_window)
            px, py, pw, ph = self.frame(window)
            # Pressed on the label, carried in steps (a drag starts after the
            # pointer has moved a little), and let go over the pane.
            steps = ["mousemove", str(sx + sw // 2), str(sy + sh // 2), "sleep", "0.3",
                     "mousedown", "1", "sleep", "0.3"]
            for i in range(1, 11):
                steps += ["mousemove", str(sx + sw // 2 + (px + pw // 2 - sx - sw // 2) * i // 10),
                          str(sy + sh // 2 + (py + ph // 2 - sy - sh // 2) * i // 10),
                          "sleep", "0.1"]
            steps += ["sleep", "0.5", "mouseup", "1"]
            self.xdotool(*steps)
            return wait_for_quietly(received, 10)
        # A loaded machine can lose a drag on its way (the pointer outran
        # the toolkit): nothing arrived, so it is carried again.
        wait_for("the drop in the pane", drag, pause=0)
        # Quoted, and a space after it, so that the next word stands apart.
        expected = dropped.replace(" ", "\\ ") + " "
        wait_for_quietly(lambda: len(received()) >= len(expected), 10)
        self.screenshot("dropped")
        self.assertEqual(received(), expected)

    def private_bus(self):
        """A session bus of this test's own, for the host and the application
        started after this call."""
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        self.started.append(bus)
        address = bus.stdout.readline().strip().decode()
        self.assertTrue(address, "dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def ctrl_click_text(self, window, done, what):
        """Ctrl+clicks the middle of the pane's left part, which shows one
        path on every line, until `done` answers: the pane underlines a path
        only once the host said it exists, after the pointer came over it."""
        attempt = [0]

        def clicked():
            x, y, width, height = self.frame(window)
            # A little into the pane and a different line each time.
            px = x + PANE_LEFT + 40
            py = y + height // 2 + (attempt[0] % 5) * 17
            attempt[0] += 1
            self.xdotool("windowactivate", "--sync", window)
            self.xdotool("mousemove", str(px), str(py), "sleep", "0.5",
                         "mousemove", str(px + 3), str(py), "sleep", "1",
                         "keydown", "ctrl", "sleep", "0.2", "click", "1", "sleep", "0.2",
                         "keyup", "ctrl")
            return wait_for_quietly(done, 5)
        wait_for(what, clicked, pause=0)

    def test_a_ctrl_click_on_a_printed_script_shows_it_in_the_file_manager_and_runs_nothing(self):
        python = dbus_python()
        if python is None:
            self.skipTest("no Python with D-Bus bindings (python3-dbus) for the file manager")
        if shutil.which("dbus-daemon") is None:
            self.skipTest("no dbus-daemon for a private session bus")
        self.private_bus()
        record = self.path("file-manager", "calls.jsonl")
        os.makedirs(os.path.dirname(record))
        self.started.append(subprocess.Popen(
            [python, os.path.join(HERE, "file_manager.py"), record], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("the file manager on the bus",
                 lambda: os.path.exists(self.path("file-manager", "ready")))

        def calls():
            try:
                with open(record) as f:
                    return [json.loads(line) for line in f if line.strip()]
            except OSError:
                return []
        def shown_item(path):
            return {"method": "ShowItems", "uris": [pathlib.Path(path).as_uri()], "startup": ""}
        files = self.click_printed_files(lambda path, nth: shown_item(path) in calls())
        # Nothing but the two files shown selected in their folder.
        for call in calls():
            self.assertIn(call, [shown_item(f) for f in files])

    def test_a_ctrl_click_on_a_printed_script_without_a_file_manager_opens_its_folder(self):
        # No session bus: the folder opens in the desktop's folder handler,
        # here a stand-in program that records what it was given.
        opened = self.path("folder-opened")
        handler = self.path("bin", "show-folder")
        os.makedirs(os.path.dirname(handler))
        with open(handler, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> {opened}\n")
        os.chmod(handler, 0o755)
        applications = self.path("data", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "show-folder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Show folder\n"
                    f"Exec={handler} %u\nMimeType=inode/directory;\n")
        with open(self.path("config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=show-folder.desktop\n")

        def lines():
            try:
                with open(opened) as f:
                    return f.read().splitlines()
            except OSError:
                return []
        # The folder, as a path or as a URI (the handler says which it takes).
        folder = (self.path("scripts"), pathlib.Path(self.path("scripts")).as_uri())
        # Each file shown opens its folder once more; never the file itself.
        self.click_printed_files(
            lambda path, nth: sum(line in folder for line in lines()) >= nth)
        for line in lines():
            self.assertIn(line, folder)

    def click_printed_files(self, shown):
        """Prints a script and a launcher file, one path on every line of the
        pane, and Ctrl+clicks each until `shown(path, nth)` answers (nth: 1
        for the first file, 2 for the second); checks that neither ever ran.
        The two paths."""
        folder = self.path("scripts")
        os.makedirs(folder)
        ran = self.path("ran")
        script = os.path.join(folder, "run.sh")
        launcher = os.path.join(folder, "tool.desktop")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\necho script >> {ran}\n")
        with open(launcher, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Tool\n"
                    f"Exec=sh -c 'echo launcher >> {ran}'\n")
        for path in (script, launcher):
            os.chmod(path, 0o755)
        self.start_host()
        self.app = self.start_app()
        window, _ = self.open_terminal()
        for nth, (name, path) in enumerate((("script", script), ("launcher", launcher)), 1):
            printed = self.path("printed-" + name)
            self.run_in_pane(window, f"clear; for i in $(seq 80); do echo {path}; done;"
                             f" touch {printed}", printed)
            self.ctrl_click_text(window, lambda: shown(path, nth), f"the {name} shown")
            self.screenshot("clicked-" + name)
        # Whatever else a click might have started has had time to run.
        time.sleep(3)
        self.assertFalse(os.path.exists(ran), "a clicked file ran: " +
                         (open(ran).read() if os.path.exists(ran) else ""))
        self.assertIsNone(self.app.poll())
        return script, launcher

    def gated(self):
        """The host started with the gate stand-in; the port it listens on."""
        gate = self.path("gate-standin")
        with open(gate, "w") as f:
            f.write(gate_peers.GATE)
        os.chmod(gate, 0o755)
        self.host_env.update(QUORVANE_GATE_STATE_DIR=self.path("gate"),
                             QUORVANE_EMBEDDED_NODE_BIN=gate)
        self.start_host()

        def port():
            try:
                with open(self.path("gate", "status.json")) as f:
                    return int(json.load(f)["lanAddress"].rsplit(":", 1)[1])
            except (OSError, ValueError, KeyError):
                return None
        return wait_for("the gate stand-in", port)

    def pairing_grants(self):
        """The token hashes of the pairing windows the gate would admit."""
        try:
            with open(self.path("gate", "pairing.json")) as f:
                return [g["hash"] for g in json.load(f)["grants"]]
        except (OSError, ValueError, KeyError):
            return []

    def open_pairing(self, window):
        """Presses the title bar's devices button (nothing is paired: it
        opens the pairing dialog) until a pairing window opens; the link its
        QR code carries, read from the screen, and the token in it.

        A press is made again only while no dialog dims the window, and only
        after a long wait: on a loaded machine the dialog can take tens of
        seconds to show and the host's pairing window as long, and a second
        press then closes the dialog that was still coming, leaving a
        pairing window with no dialog."""
        def stretch(name):
            # The window's empty middle right, which a dialog's backdrop dims.
            x, y, _, _ = self.frame(window)
            return self.screenshot(name, f"200x120+{x + 950}+{y + 550}")

        def still():
            first = stretch("pairing-quiet")
            time.sleep(0.5)
            return not self.differs(first, stretch("pairing-quiet-again")) and first
        quiet = [wait_for("the window still before pairing", still, pause=0)]
        unpressed = [0]
        presses = [0]  # since the still window was taken

        def pressed():
            if self.pairing_grants():
                return True
            if not self.differs(quiet[0], stretch("pairing-now")):
                x, y, width, _ = self.frame(window)
                self.xdotool("windowactivate", "--sync", window)
                self.xdotool("mousemove", str(x + width - 58), str(y + 22), "click", "1")
                unpressed[0] = 0
                presses[0] += 1
            elif presses[0] == 0:
                # Changed before any press: no dialog of this test's can be
                # coming, so the still window was taken in the middle of a
                # change of the window's own (a closing dialog's backdrop
                # fading on a loaded machine). It is taken again at once.
                quiet[0] = wait_for("the window still again", still, pause=0)
                return False
            else:
                unpressed[0] += 1
                if unpressed[0] >= 3:
                    # Changed for long with no pairing window: the window
                    # itself changed (a late paint), not a dialog.
                    quiet[0] = wait_for("the window still again", still, pause=0)
                    unpressed[0] = 0
                    presses[0] = 0
            return wait_for_quietly(self.pairing_grants, 30)
        wait_for("a pairing window", pressed, limit=3 * LONG, pause=0)

        def decoded():
            shot = self.screenshot("pairing")
            done = subprocess.run(["zbarimg", "--quiet", "--raw", shot], capture_output=True,
                                  text=True)
            return done.stdout.strip() if done.returncode == 0 else None
        link = wait_for("a QR code on the screen", decoded, pause=1)
        # The stretch as it looked with no dialog, for a caller that waits
        # for the next dialog to dim it or for the last to go.
        self.undimmed = quiet[0]
        self.assertTrue(link.startswith("quorvane://pair/"), link)
        token = link.split("?")[0].split("/")[5]
        self.assertEqual(self.pairing_grants(), [hashlib.sha256(token.encode()).hexdigest()])
        return link, token

    def present(self, port, token, seed):
        """A phone presenting `token` the way one that scanned it does:
        through the gate, as a pairing device, with its key. The answer."""
        line, fingerprint = gate_peers.device_key(seed)
        phone = gate_peers.Ws(port, fingerprint, pairing_key=line)
        try:
            phone.send({"type": "pair", "requestId": "p", "token": token,
                        "device": {"id": "phone-%d" % seed, "name": "Phone",
                                   "platform": "android"}})
            return phone.until("p")
        finally:
            phone.sock.close()

    def test_pairing_shows_a_qr_code_and_closing_the_dialog_ends_its_token(self):
        if shutil.which("zbarimg") is None:
            self.skipTest("no zbarimg to read the QR code")
        port = self.gated()
        self.app = self.start_app()
        window = self.window()
        wait_for("connected", lambda: "host connection: connected" in self.log())
        _, closed = self.open_pairing(window)
        # Closed with Escape: the gate no longer lists it and the host
        # refuses a phone that presents it.
        self.keys(window, "Escape")
        wait_for("the pairing window ended", lambda: not self.pairing_grants())
        self.screenshot("pairing-closed")
        self.assertEqual(self.present(port, closed, 1), {
            "type": "error", "requestId": "p", "code": "PAIRING_DENIED",
            "message": "This pairing QR is no longer valid. Reopen the desktop pairing window"
                       " and scan the new QR."})
        # The dialog again: a new token, which pairs a phone while shown.
        _, shown = self.open_pairing(window)
        self.assertNotEqual(shown, closed)
        accepted = self.present(port, shown, 2)
        self.assertEqual(accepted["type"], "pair.accepted", accepted)
        # The dialog shows "Paired" for a moment, then closes.
        time.sleep(1)
        self.screenshot("paired")
        # With a device paired the same button opens the device list; the
        # port bridges and settings buttons their dialogs: a screenshot of
        # each, once its backdrop has dimmed the window and stands still.
        # Each press waits for the dialog before it to have gone (the
        # "Paired" one closes by itself). A wait that runs out takes the
        # screenshot all the same: they are for a person to look at.
        # The stretch is read straight from the display (see grab): a
        # screenshot and its comparison at every look cost seconds of a
        # loaded machine's processor.
        undimmed = subprocess.run(["convert", self.undimmed, "-depth", "8", "rgb:-"],
                                  capture_output=True).stdout

        def stretch():
            x, y, _, _ = self.frame(window)
            return self.grab(f"200x120+{x + 950}+{y + 550}")

        def dimmed():
            return self.grabs_differ(undimmed, stretch())

        def settled():
            first = stretch()
            time.sleep(0.3)
            return not self.grabs_differ(first, stretch())
        for name, right in (("devices", 58), ("bridges", 94), ("settings", 26)):
            wait_for_quietly(lambda: not dimmed(), 15, pause=0.1)
            x, y, width, _ = self.frame(window)
            self.xdotool("windowactivate", "--sync", window)
            self.xdotool("mousemove", str(x + width - right), str(y + 22), "click", "1")
            wait_for_quietly(dimmed, 15, pause=0.1)
            wait_for_quietly(settled, 5, pause=0)
            self.screenshot("dialog-" + name)
            self.keys(window, "Escape")
        self.assertEqual(self.pairing_grants(), [])
        self.assertIsNone(self.app.poll())

    def test_a_second_launch_focuses_a_session_and_leaves_one_application(self):
        self.start_host()
        self.app = self.start_app()
        window, session = self.open_terminal()
        second = self.start_app("--focus-session", session)
        self.assertEqual(second.wait(LONG), 0)
        time.sleep(2)
        self.assertIsNone(self.app.poll())
        apps = [p for p in self.started if p.args[:1] == [real_window.EXE] and p.poll() is None]
        self.assertEqual(apps, [self.host, self.app])


class SyncLog(unittest.TestCase):
    """The log as the cases read it, piece by piece while it is written,
    against a whole read of the file each time, and what a search of it
    finds."""

    def test_the_log_read_on_in_pieces_equals_the_whole_file(self):
        case = RealWindow()
        case.root = tempfile.mkdtemp(prefix="quorvane-log-")
        self.addCleanup(shutil.rmtree, case.root, True)
        os.makedirs(case.path("tmp"))
        log = case.path("tmp", "quorvane-sync.log")
        # A character cut between two writes, line ends of every kind (a
        # CR LF cut too), a byte that is no UTF-8.
        text = "é漢 one\r\ntwo\rthree\n".encode() + b"\xff four\n"
        for name, pieces in (
                ("byte by byte", [text[i:i + 1] for i in range(len(text))]),
                ("in threes", [text[i:i + 3] for i in range(0, len(text), 3)]),
                ("whole", [text])):
            for begun in ("afresh", "moved aside"):
                with self.subTest(name, begun=begun):
                    if begun == "moved aside":
                        os.replace(log, log + ".1")
                    else:
                        open(log, "wb").close()
                    for piece in pieces:
                        with open(log, "ab") as f:
                            f.write(piece)
                        with open(log, errors="replace") as f:
                            whole = f.read()
                        self.assertEqual(case.log(), whole)
                        # What a pattern finds within lines, searched on.
                        self.assertEqual(case.log_findall(r"t\w*\b"), re.findall(r"t\w*\b", whole))
        # A log begun again that has grown past where the last read stopped
        # before it is looked at is read from its start too: moved aside for
        # a new file, or cut to nothing in place as a starting host does.
        for begun, grown in (("moved aside", b"x" * 4 * len(text) + b"\n"),
                             ("cut in place", b"y" * 5 * len(text) + b"\n")):
            with self.subTest("grown again", begun=begun):
                if begun == "moved aside":
                    os.replace(log, log + ".1")
                with open(log, "wb") as f:
                    f.write(grown)
                self.assertEqual(case.log(), grown.decode())
                self.assertEqual(case.log_findall(r"t\w*\b"), [])


if __name__ == "__main__":
    sys.exit(real_window.main())
