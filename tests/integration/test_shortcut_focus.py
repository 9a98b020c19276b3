"""Where the keys go after a chord press, in the real program under Xvfb with an xterm the user types
in: a press that starts a session gives the keyboard to the HUD, whose page hears the keys during the
session, and every end of that session gives it back; a press that starts none leaves it with the
xterm, so nothing the user types next is lost."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

from vusk import TMP, App, Backend, UserDesktop, VirtualMicrophone, app_window, run, wait_until
from test_hud_window import sign_in


def focus_is_in(wid):
    """Whether the keyboard focus is on the X window or inside it (GTK gives it to a child window; a
    window manager's frame holds the window)."""
    focus = int(run("xdotool getwindowfocus").stdout.strip() or "0")
    while focus:
        if focus == wid:
            return True
        tree = run(f"xwininfo -tree -id {focus}").stdout
        root = int(re.search(r"Root window id: (0x[0-9a-f]+)", tree).group(1), 16)
        parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1), 16)
        focus = 0 if parent == root else parent
    return False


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
            return self.count("FocusIn", "Normal")

        wait_until(watching, what="xev watching")

    def count(self, kind, *modes):
        """How many focus events of the kind (FocusIn, FocusOut) with one of the modes the xterm got."""
        with open(self.events.name) as f:
            return len(re.findall(rf"{kind} event[^\n]*\n\s*mode Notify(?:{'|'.join(modes)})", f.read()))

    def focus(self):
        run(f"xdotool windowfocus --sync {self.id}")
        wait_until(lambda: focus_is_in(self.id), what="xterm focused")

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

    def seen(self):
        return self.app.eval("main", "return window.seen")

    def press(self, chord):
        """Presses and lets go of the chord; returns a moment after the program's grab took the key
        (the xterm hears of the grab)."""
        grabs = self.xterm.count("FocusOut", "Grab")
        run(f"xdotool key {chord}")
        wait_until(lambda: self.xterm.count("FocusOut", "Grab") > grabs, what=f"{chord} grabbed")
        time.sleep(1.0)  # as the user types on

    def assert_typing_reaches_the_xterm(self, text, before=""):
        run(f"xdotool type --delay 50 {text}")
        try:
            wait_until(lambda: self.xterm.received() == before + text, timeout=10, what=f"{text!r} in the xterm")
        finally:
            self.assertEqual(self.xterm.received(), before + text)
        self.assertTrue(focus_is_in(self.xterm.id), "the xterm has the keys")


class PressStartingNothingTest(ShortcutFocus, unittest.TestCase):
    def test_hands_free_off_leaves_the_keys_with_the_xterm(self):
        # As after "Purge Cache": the web defaults have "Quick Trigger" off.
        self.start(handsFreeEnabled=False)
        self.press("ctrl+alt+f")
        self.assert_typing_reaches_the_xterm("abc")
        self.assertTrue(app_window(self.app.process.pid, "hud")["mapped"], "the HUD stays shown")
        self.assertEqual(self.seen(), [])


class RefusedPressTest(ShortcutFocus, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.mic = VirtualMicrophone()

    @classmethod
    def tearDownClass(cls):
        cls.mic.stop()

    def test_a_started_session_focuses_the_hud_a_refused_one_leaves_the_keys_with_the_xterm(self):
        self.start(handsFreeEnabled=True)
        losses = self.xterm.count("FocusOut", "WhileGrabbed", "Normal")
        self.press("ctrl+alt+f")
        wait_until(lambda: self.seen() == ["listening_started"], what="the hands-free session")
        self.assertGreater(self.xterm.count("FocusOut", "WhileGrabbed", "Normal"), losses, "the HUD took the focus")
        self.assertTrue(focus_is_in(self.hud), "the HUD keeps the focus while its session runs")

        # The user goes back to the xterm; a push-to-talk press is refused while hands-free records
        # ("recording is already active"), and its release ends the hands-free session.
        self.xterm.focus()
        self.press("ctrl+shift+period")
        wait_until(lambda: "listening_stopped" in self.seen(), what="the session ended by the release")
        self.assertEqual(self.seen(), ["listening_started", "listening_stopped"])
        self.assert_typing_reaches_the_xterm("def")


class SessionEnds(ShortcutFocus):
    """Push-to-talk sessions that type nothing, each ended its own way with the keys in the xterm
    before the press: what the user types 1.5 s after the end goes to the xterm again."""

    @classmethod
    def setUpClass(cls):
        cls.mic = VirtualMicrophone()

    @classmethod
    def tearDownClass(cls):
        cls.mic.stop()

    def hold_push_to_talk(self, seconds, while_held=None):
        count = len(self.seen())
        run("xdotool keydown ctrl+shift+period")
        wait_until(lambda: self.seen()[count:count + 1] == ["listening_started"], what="listening_started")
        if seconds:
            wait_until(lambda: focus_is_in(self.hud), what="the HUD took the keyboard")
        time.sleep(seconds)
        if while_held:
            while_held()
        run("xdotool keyup ctrl shift period")
        wait_until(lambda: "listening_stopped" in self.seen()[count:], timeout=30, what="listening_stopped")

    def test_every_end_of_a_session_that_types_nothing_gives_the_keys_back(self):
        self.start(handsFreeEnabled=False)
        self.app.eval("main", """
          for (const name of ['error', 'transcript_final'])
            await window.__VUSK_SHELL__.listen(name, (e) => window.seen.push(e.event));
        """)
        log = os.path.join(self.xterm.dir, "backend.log")
        backend = None
        try:
            typed = ""
            ends = [
                ("a capture too short", lambda: self.hold_push_to_talk(0), "error"),
                ("the backend down", lambda: self.hold_push_to_talk(2.5), "error"),
                ("an empty transcript", lambda: self.hold_push_to_talk(2.5), None),
                ("autoApply off", lambda: self.hold_push_to_talk(2.5), "transcript_final"),
                ("the HUD's cancel", lambda: self.hold_push_to_talk(
                    1.5, lambda: self.assertEqual(self.app.invoke("hud", "cancel_recording"), ("ok", None))), None),
            ]
            for name, session, announced in ends:
                with self.subTest(name):
                    if name == "an empty transcript":
                        backend = Backend(SOURCE, "", log)
                    if name == "autoApply off":
                        saved = dict(self.app.invoke("main", "get_settings")[1], autoApply=False)
                        self.assertEqual(self.app.invoke("main", "save_settings", {"settings": saved}), ("ok", None))
                        run("curl -s -X POST -d '[\"not typed\"]' http://127.0.0.1:4000/devstack/transcripts")
                    posts = self.transcriptions(log)
                    session()
                    # The session's own end, or a capture too short on a busy machine: either way an
                    # end, after which the keys belong to the xterm again.
                    def ended():
                        seen = self.seen()
                        done = announced in seen if announced else self.transcriptions(log) > posts
                        return done or "error" in seen

                    if announced or name == "an empty transcript":
                        wait_until(ended, timeout=30, what=announced or "the upload")
                    time.sleep(1.5)
                    self.assert_typing_reaches_the_xterm("abc", before=typed)
                    typed += "abc"
                    self.app.eval("main", "window.seen.length = 0")
        finally:
            if backend:
                backend.stop()

    @staticmethod
    def transcriptions(log):
        if not os.path.exists(log):
            return 0
        with open(log) as f:
            return f.read().count('"/transcribe"')


class SessionEndsWithoutWindowManagerTest(SessionEnds, unittest.TestCase):
    pass


class SessionEndsUnderOpenboxTest(SessionEnds, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = UserDesktop()
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.desktop.stop()


if __name__ == "__main__":
    unittest.main()
