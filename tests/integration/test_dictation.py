"""One dictation end to end, as a user meets it: a held push-to-talk chord in the real program,
a virtual microphone, the backend stand-in on loopback, and the transcript typed by XTest into the
window that gets the keys, stored in the history and announced to the pages."""

import hashlib
import json
import os
import subprocess
import time
import unittest

from vusk import TMP, App, Backend, VirtualMicrophone, app_window, run, wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


class Dictation:
    """A signed-in program, a virtual microphone and the backend stand-in answering TRANSCRIPT."""

    TRANSCRIPT = ""

    @classmethod
    def setUpClass(cls):
        cls.mic = VirtualMicrophone()
        cls.log = os.path.join(TMP, "backend.log")
        cls.backend = Backend(SOURCE, cls.TRANSCRIPT, cls.log)

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()
        cls.mic.stop()

    def setUp(self):
        self.app = App()
        self.addCleanup(self.app.stop)
        for command, args in (("set_session_secret", {"secret": "user-1"}), ("set_access_token", {"token": "tok-1"}),
                              ("set_authenticated", {"authenticated": True})):
            self.assertEqual(self.app.invoke("main", command, args), ("ok", None))
        self.app.eval("main", """
          window.seen = [];
          for (const name of ['listening_started', 'listening_stopped', 'transcript_final', 'error'])
            await window.__VUSK_SHELL__.listen(name, (e) => window.seen.push([e.event, e.payload]));
        """)

    def seen(self):
        return self.app.eval("main", "return window.seen")

    def dictate(self):
        """Holds the push-to-talk chord for a few seconds; returns the events once the transcript
        (or an error) is announced."""
        run("xdotool keydown ctrl+shift+period")
        wait_until(lambda: any(e[0] == "listening_started" for e in self.seen()), what="listening_started")
        self.assertEqual(self.seen()[0], ["listening_started", {"mode": "push-to-talk"}])
        wait_until(lambda: app_window(self.app.process.pid, "hud")["mapped"], what="HUD shown on the press")
        # Letting go of the modifiers first does not end the hold. The virtual microphone's monitor
        # starts delivering about a second after a stream opens, so hold long enough.
        run("xdotool keyup ctrl shift")
        time.sleep(3.0)
        self.assertEqual([e[0] for e in self.seen()], ["listening_started"])
        run("xdotool keyup period")
        wait_until(lambda: any(e[0] in ("transcript_final", "error") for e in self.seen()), timeout=30,
                   what="transcript")
        return self.seen()


class DictationTest(Dictation, unittest.TestCase):
    TRANSCRIPT = "Grüße, мир — 你好 🎤\tdone"

    def test_push_to_talk_types_stores_and_announces(self):
        app = self.app
        app.eval("main", """
          const box = document.createElement('textarea');
          box.id = 'dictation-target';
          box.style = 'position:fixed;left:0;top:0;width:400px;height:200px;z-index:99999';
          // Like an editor, the field keeps Tab for itself instead of moving the focus on.
          box.addEventListener('keydown', (e) => {
            if (e.key !== 'Tab') return;
            e.preventDefault();
            box.setRangeText('\\t', box.selectionStart, box.selectionEnd, 'end');
          });
          document.body.append(box);
          box.focus();
        """)
        main = app_window(app.process.pid, "main")
        run(f"xdotool mousemove {main['x'] + 100} {main['y'] + 100}")

        seen = self.dictate()
        self.assertEqual([e[0] for e in seen], ["listening_started", "listening_stopped", "transcript_final"], seen)
        self.assertEqual(seen[2][1], {"text": self.TRANSCRIPT})
        typed = lambda: app.eval("main", "return document.getElementById('dictation-target').value")
        try:
            wait_until(lambda: typed() == self.TRANSCRIPT, timeout=30, what="the whole transcript typed")
        finally:
            self.assertEqual(typed(), self.TRANSCRIPT)

        status, history = app.invoke("main", "history_list")
        self.assertEqual(status, "ok")
        self.assertEqual([entry["text"] for entry in history], [self.TRANSCRIPT])
        self.assertGreater(history[0]["durationSecs"], 0.5)
        self.assertEqual(history[0]["wordCount"], 6)

        with open(self.log) as f:
            requests = [r for r in map(json.loads, f) if r["path"] != "/"]  # "/": the readiness probe
        self.assertEqual([(r["method"], r["path"]) for r in requests], [("POST", "/transcribe")])
        # The stand-in logs only a fingerprint of the credential.
        self.assertEqual(requests[0]["headers"]["authorization"],
                         "Bearer sha256:" + hashlib.sha256(b"tok-1").hexdigest()[:16])


class DictationUnderThePointerTest(Dictation, unittest.TestCase):
    # More characters off the layout than the spare key codes hold at once.
    TRANSCRIPT = "Grüße, мир — 🤖 ✅ 漢字かな " + "".join(chr(0x4E00 + i) for i in range(400)) + " done"

    def test_typed_into_a_slow_window_that_gets_the_keys_back_from_the_hud(self):
        # No window manager: the press focuses the HUD, and the session's end gives the keys back to
        # the window that had them, before the HUD hides for the typing (a hidden HUD would leave
        # the focus to the root window). This one spends 2 ms on every key.
        view = subprocess.Popen([os.environ["VUSK_GTK_TEXT_CLIENT"], "--key-delay-ms", "2"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)

        def close_view():
            view.stdin.close()
            view.wait(timeout=10)

        self.addCleanup(close_view)
        self.assertEqual(view.stdout.readline(), b"ready\n")
        view_window = run("xdotool getwindowfocus").stdout.strip()
        run(f"xdotool mousemove --window {view_window} 100 100")

        def received():
            # Its answer: the size in bytes on a line, then the text.
            view.stdin.write(b"text\n")
            view.stdin.flush()
            size = int(view.stdout.readline())
            return view.stdout.read(size).decode() if size else ""

        seen = self.dictate()
        self.assertEqual([e[0] for e in seen], ["listening_started", "listening_stopped", "transcript_final"], seen)
        self.assertEqual(int(run("xdotool getwindowfocus").stdout), int(view_window), "the view has the keys back")
        try:
            wait_until(lambda: received() == self.TRANSCRIPT, timeout=30, what="the whole transcript typed")
        finally:
            self.assertEqual(received(), self.TRANSCRIPT)


if __name__ == "__main__":
    unittest.main()
