"""Where the keys go after a chord press, in the real program under Xvfb with an xterm the user types
in: a press that starts a session gives the keyboard to the HUD, whose page hears the keys during the
session; a press that starts none gives it back to the xterm, so nothing the user types next is lost."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from vusk import TMP, App, VirtualMicrophone, app_window, run, wait_until
from test_hud_window import focused_toplevel, sign_in


class Xterm:
    """An xterm whose shell writes what it reads, raw, to a file, and the focus changes it is told
    of (xev)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(dir=TMP)
        self.file = os.path.join(self.dir, "received")
        self.title = "typing-target-" + os.path.basename(self.dir)
        script = f"stty raw -echo; : > '{self.file}'; exec cat >> '{self.file}'"
        self.process = subprocess.Popen(["xterm", "-u8", "-T", self.title, "-e", "sh", "-c", script])
        wait_until(lambda: os.path.exists(self.file), what="xterm")
        self.id = int(run(f"xdotool search --sync --limit 1 --name '^{self.title}$'").stdout.split()[0])
        self.events = open(os.path.join(self.dir, "focus-events"), "w+")
        self.watch = subprocess.Popen(["xev", "-id", str(self.id), "-event", "focus"], stdout=self.events)
        root = re.search(r"Window id: (0x[0-9a-f]+)", run("xwininfo -root").stdout).group(1)

        def watching():
            run(f"xdotool windowfocus --sync {root}; xdotool windowfocus --sync {self.id}")
            with open(self.events.name) as f:
                return "FocusIn event" in f.read()

        wait_until(watching, what="xev watching")

    def focus_losses(self):
        """How often the xterm has lost the focus to another window (not to a keyboard grab; a press's
        focus changes come while its chord's grab is active)."""
        with open(self.events.name) as f:
            return len(re.findall(r"FocusOut event[^\n]*\n\s*mode Notify(?:Normal|WhileGrabbed)", f.read()))

    def focus(self):
        run(f"xdotool windowfocus --sync {self.id}")
        wait_until(lambda: focused_toplevel() == self.id, what="xterm focused")

    def received(self):
        with open(self.file) as f:
            return f.read()

    def stop(self):
        self.watch.terminate()
        self.watch.wait(timeout=10)
        self.events.close()
        self.process.terminate()
        self.process.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


class ShortcutFocus:
    def start(self, **settings):
        self.app = App()
        self.addCleanup(self.app.stop)
        sign_in(self.app)
        saved = dict(self.app.invoke("main", "get_settings")[1], **settings)
        self.assertEqual(self.app.invoke("main", "save_settings", {"settings": saved}), ("ok", None))
        wait_until(lambda: (app_window(self.app.process.pid, "hud") or {}).get("mapped"), what="HUD shown")
        self.hud = int(app_window(self.app.process.pid, "hud")["id"])
        self.app.eval("main", """
          window.seen = [];
          for (const name of ['listening_started', 'listening_stopped'])
            await window.__VUSK_SHELL__.listen(name, (e) => window.seen.push(e.event));
        """)
        self.xterm = Xterm()
        self.addCleanup(self.xterm.stop)
        self.xterm.focus()

    def press(self, chord):
        """Presses and lets go of the chord; returns once the press has taken the focus from the xterm."""
        before = self.xterm.focus_losses()
        run(f"xdotool key {chord}")
        wait_until(lambda: self.xterm.focus_losses() > before, what="the HUD focused")

    def assert_typing_reaches_the_xterm(self, text):
        time.sleep(1.0)  # the user types on a moment later
        run(f"xdotool type --delay 50 {text}")
        try:
            wait_until(lambda: self.xterm.received() == text, timeout=10, what=f"{text!r} in the xterm")
        finally:
            self.assertEqual(self.xterm.received(), text)
        self.assertEqual(focused_toplevel(), self.xterm.id)


class PressStartingNothingTest(ShortcutFocus, unittest.TestCase):
    def test_hands_free_off_gives_the_keys_back(self):
        # As after "Purge Cache": the web defaults have "Quick Trigger" off.
        self.start(handsFreeEnabled=False)
        self.press("ctrl+alt+f")
        self.assert_typing_reaches_the_xterm("abc")
        self.assertTrue(app_window(self.app.process.pid, "hud")["mapped"], "the HUD stays shown")
        self.assertEqual(self.app.eval("main", "return window.seen"), [])


class RefusedPressTest(ShortcutFocus, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.mic = VirtualMicrophone()

    @classmethod
    def tearDownClass(cls):
        cls.mic.stop()

    def test_a_started_session_keeps_the_hud_focused_a_refused_one_gives_the_keys_back(self):
        self.start(handsFreeEnabled=True)
        seen = lambda: self.app.eval("main", "return window.seen")
        self.press("ctrl+alt+f")
        wait_until(lambda: seen() == ["listening_started"], what="the hands-free session")
        time.sleep(1.0)
        self.assertEqual(focused_toplevel(), self.hud, "the HUD keeps the focus while its session runs")

        # The user goes back to the xterm; a push-to-talk press is refused while hands-free records
        # ("recording is already active"), and its release ends the hands-free session.
        self.xterm.focus()
        self.press("ctrl+shift+period")
        self.assert_typing_reaches_the_xterm("def")
        wait_until(lambda: "listening_stopped" in seen(), what="the session ended by the release")
        self.assertEqual(seen(), ["listening_started", "listening_stopped"])


if __name__ == "__main__":
    unittest.main()
