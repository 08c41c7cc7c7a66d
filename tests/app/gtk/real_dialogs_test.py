#!/usr/bin/env python3
"""Every management dialog of the real window, against a real host.

One case opens each dialog in turn the way a person does (the title bar's
buttons, the sidebar, the tab's menu, the new-terminal menu), takes a
screenshot of it for a person to look at, and closes it with Escape. A dialog
lays a dimming backdrop over the whole window: "shown" is a stretch of the
sidebar's empty lower part turning darker, "closed" that stretch looking as it
did before. Every press is retried while its dialog has not shown, and only
then: a second press on a shown dialog would land on its backdrop.

The firewall dialog has no case here: this system reports its firewall as
unsupported and reachable, so the window never offers it.
"""
import os
import shutil
import subprocess
import sys
import time

import real_window
import real_host_test
from real_window import LONG, wait_for, wait_for_quietly

# Each dialog's presses and checks: a screenshot can take seconds on a
# loaded machine, and a press waits 15 s for its dialog before the next.
PATIENCE = 3 * LONG
# A stretch of the empty pane, from the window's top left: right of every
# sheet and menu, below the prompt; nothing there moves on its own.
QUIET = (950, 550, 200, 120)  # x, y, width, height
# As large a stretch of the sidebar's empty lower part: the pane looks like
# it while the pane still shows its loading screen instead of the terminal.
SIDEBAR = (20, 300, 200, 120)
# Stretches the menus cover when open: the project's, the tab's and the
# new-terminal menu.
PROJECT_MENU = (100, 150, 100, 60)
TAB_MENU = (575, 120, 35, 60)  # right of the tab's hover preview
SHELL = (500, 120, 150, 60)
# A dialog's sheet, in the middle of the window.
SHEET = (460, 300, 360, 200)
# Points from the window's top left: the project's row, the first tab, the
# new-terminal menu's caret; the bridges dialog's one "Configure ports"; the
# new-terminal menu's "New launcher" below three shells, a row each.
PROJECT_ROW = (80, 108)
TAB = (345, 65)
SHELL_MENU = (474, 65)
CONFIGURE_PORTS = (502, 496)
NEW_LAUNCHER = (520, 280)
SHELL_ROW = 32


class RealDialogs(real_window.RealWindowCase):
    # The pairing steps the host's real-window tests use: the gate stand-in,
    # its grants, the devices button, a phone presenting a token.
    gated = real_host_test.RealWindow.gated
    pairing_grants = real_host_test.RealWindow.pairing_grants
    open_pairing = real_host_test.RealWindow.open_pairing
    present = real_host_test.RealWindow.present

    def frame(self, window):
        # The window stays where it opened for the whole case: asked once,
        # not at every poll.
        frames = self.__dict__.setdefault("frames", {})
        if window not in frames:
            frames[window] = super().frame(window)
        return frames[window]

    def region(self, window, box=QUIET):
        """The pixels of `box` of the window (see `grab`)."""
        x, y, _, _ = self.frame(window)
        bx, by, bw, bh = box
        return self.grab(f"{bw}x{bh}+{x + bx}+{y + by}")

    def changed(self, window, baseline, box=QUIET):
        return self.grabs_differ(baseline, self.region(window, box))

    def show(self, window, name, press, box=QUIET):
        """Presses until `box` of the window changes (the backdrop dims it,
        or a shown sheet changes its content); a screenshot of the window."""
        baseline = self.region(window, box)

        def shown():
            if not self.changed(window, baseline, box):
                press()
            return wait_for_quietly(lambda: self.changed(window, baseline, box), 15, pause=0.05)
        wait_for("the " + name + " dialog", shown, limit=PATIENCE, pause=0)
        self.still(window)
        self.screenshot("dialog-" + name)

    def still(self, window):
        """Until the sheet in the middle of the window stands still (it fades
        in): two grabs a moment apart agree, or a few seconds passed."""
        last = self.region(window, SHEET)

        def agree():
            nonlocal last
            time.sleep(0.2)
            now = self.region(window, SHEET)
            same, last = not self.grabs_differ(last, now), now
            return same
        wait_for_quietly(agree, 5, pause=0)

    def close(self, window, name, quiet):
        """Escape until the quiet stretch looks as it did with no dialog. A
        press on a dialog that is changing into another (the pairing sheet
        giving way to the device list) can be lost: soon pressed again, but
        only while a dialog still shows."""
        def closed():
            if self.changed(window, quiet):
                self.keys(window, "Escape")
            return wait_for_quietly(lambda: not self.changed(window, quiet), 5, pause=0.05)
        wait_for("the " + name + " dialog to close", closed, limit=PATIENCE, pause=0)

    def click(self, window, dx, dy, button="1"):
        """A click at (dx, dy) from the window's top left; a negative dx
        counts from its right edge. The pointer rests first, so that the
        page sees it arrive before the press."""
        x, y, width, _ = self.frame(window)
        self.xdotool("windowactivate", "--sync", window)
        self.xdotool("mousemove", str(x + (width + dx if dx < 0 else dx)), str(y + dy))
        time.sleep(0.3)
        self.xdotool("click", button)

    def menu_item(self, window, point, box, keys):
        """Opens the menu a right click at `point` shows (it covers `box`)
        and picks an item with the keys: the first item has the focus when
        a menu opens."""
        before = self.region(window, box)

        def opened():
            if not self.changed(window, before, box):
                self.click(window, *point, button="3")
            return wait_for_quietly(lambda: self.changed(window, before, box), 10, pause=0.05)
        wait_for("the menu", opened, limit=PATIENCE, pause=0)
        self.xdotool("key", *keys)

    def test_every_dialog_opens_shows_and_closes(self):
        if shutil.which("zbarimg") is None:
            self.skipTest("no zbarimg to read the pairing token from the screen")
        port = self.gated()
        self.app = self.start_app()
        window, _ = self.open_terminal()
        # The quiet stretch is taken once the shell has run a command and
        # the pane shows its terminal instead of the loading screen.
        ran = self.path("tmp", "ran")
        self.run_in_pane(window, "touch " + ran, ran)
        wait_for("the pane's terminal", lambda: self.grabs_differ(
            self.region(window, SIDEBAR), self.region(window, QUIET)))
        time.sleep(1)
        quiet = self.region(window)
        # Pairing, from the title bar's devices button while nothing is
        # paired: shown once the gate admits its token and its QR code reads.
        _, token = self.open_pairing(window)
        wait_for("the pairing backdrop", lambda: self.changed(window, quiet))
        self.still(window)
        self.screenshot("dialog-pairing")
        # A phone pairs with it: the dialog gives way to the device list.
        self.assertEqual(self.present(port, token, 1)["type"], "pair.accepted")
        self.close(window, "pairing", quiet)
        # With a device paired the same button opens the device list.
        self.show(window, "devices", lambda: self.click(window, -58, 22))
        self.close(window, "devices", quiet)
        # Port bridges, then the phone's own bridges from its button.
        self.show(window, "bridges", lambda: self.click(window, -93, 22))
        self.show(window, "bridge-device", lambda: self.click(window, *CONFIGURE_PORTS), SHEET)
        self.close(window, "bridge device", quiet)
        self.show(window, "settings", lambda: self.click(window, -26, 22))
        self.close(window, "settings", quiet)
        # The project's menu (right click on its row): its third item.
        self.show(window, "rename-project",
                  lambda: self.menu_item(window, PROJECT_ROW, PROJECT_MENU, ["Home", "Down", "Down", "Return"]))
        self.close(window, "project rename", quiet)
        # The tab's menu: the item above the last, "Close tab".
        self.show(window, "rename-session",
                  lambda: self.menu_item(window, TAB, TAB_MENU, ["End", "Up", "Return"]))
        self.close(window, "session rename", quiet)
        # The new-terminal menu's last item, below a row per shell.
        self.show(window, "launcher", self.new_launcher)
        self.close(window, "launcher", quiet)
        self.assertEqual(len(self.sessions()), 1)
        self.assertIsNone(self.app.poll())

    def new_launcher(self):
        window = self.window()
        before = self.region(window, SHELL)

        def opened():
            if not self.changed(window, before, SHELL):
                self.click(window, *SHELL_MENU)
            return wait_for_quietly(lambda: self.changed(window, before, SHELL), 10, pause=0.05)
        wait_for("the new-terminal menu", opened, limit=PATIENCE, pause=0)
        x, y = NEW_LAUNCHER
        self.click(window, x, y - SHELL_ROW * (3 - shell_count()))


def shell_count():
    """The shells the new-terminal menu lists: the host offers zsh, bash and
    fish where they are installed."""
    found = [os.access(p, os.X_OK) for p in ("/bin/zsh", "/bin/bash")]
    found.append(any(os.access(p, os.X_OK) for p in ("/usr/local/bin/fish", "/usr/bin/fish")))
    return sum(found)


if __name__ == "__main__":
    sys.exit(real_window.main())
