"""One dictation end to end, as a user meets it: a held push-to-talk chord in the real program,
a virtual microphone, the backend stand-in on loopback, and the transcript typed by XTest into the
focused window, stored in the history and announced to the pages."""

import json
import os
import time
import unittest

from vusk import TMP, App, Backend, VirtualMicrophone, app_window, run, wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TRANSCRIPT = "Grüße, мир — 你好 🎤\tdone"


class DictationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.mic = VirtualMicrophone()
        cls.log = os.path.join(TMP, "backend.log")
        cls.backend = Backend(SOURCE, TRANSCRIPT, cls.log)

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()
        cls.mic.stop()

    def test_push_to_talk_types_stores_and_announces(self):
        app = App()
        try:
            for command, args in (("set_session_secret", {"secret": "user-1"}), ("set_access_token", {"token": "tok-1"}),
                                  ("set_authenticated", {"authenticated": True})):
                self.assertEqual(app.invoke("main", command, args), ("ok", None))
            app.eval("main", """
              window.seen = [];
              for (const name of ['listening_started', 'listening_stopped', 'transcript_final', 'error'])
                await window.__VUSK_SHELL__.listen(name, (e) => window.seen.push([e.event, e.payload]));
              const box = document.createElement('textarea');
              box.id = 'dictation-target';
              box.style = 'position:fixed;left:0;top:0;width:400px;height:200px;z-index:99999';
              // Like an editor, the field keeps Tab for itself instead of moving the focus on.
              box.addEventListener('keydown', (e) => {
                if (e.key !== 'Tab') return;
                e.preventDefault();
                box.setRangeText('\t', box.selectionStart, box.selectionEnd, 'end');
              });
              document.body.append(box);
              box.focus();
            """)
            main = app_window(app.process.pid, "main")
            run(f"xdotool mousemove {main['x'] + 100} {main['y'] + 100}")
            seen = lambda: app.eval("main", "return window.seen")

            run("xdotool keydown ctrl+shift+period")
            wait_until(lambda: any(e[0] == "listening_started" for e in seen()), what="listening_started")
            self.assertEqual(seen()[0], ["listening_started", {"mode": "push-to-talk"}])
            wait_until(lambda: app_window(app.process.pid, "hud")["mapped"], what="HUD shown on the press")
            # Letting go of the modifiers first does not end the hold. The virtual microphone's monitor
            # starts delivering about a second after a stream opens, so hold long enough.
            run("xdotool keyup ctrl shift")
            time.sleep(3.0)
            self.assertEqual([e[0] for e in seen()], ["listening_started"])
            run("xdotool keyup period")

            wait_until(lambda: any(e[0] in ("transcript_final", "error") for e in seen()), timeout=30, what="transcript")
            self.assertEqual([e[0] for e in seen()], ["listening_started", "listening_stopped", "transcript_final"], seen())
            self.assertEqual(seen()[2][1], {"text": TRANSCRIPT})
            typed = lambda: app.eval("main", "return document.getElementById('dictation-target').value")
            try:
                wait_until(lambda: typed() == TRANSCRIPT, timeout=30, what="the whole transcript typed")
            finally:
                self.assertEqual(typed(), TRANSCRIPT)

            status, history = app.invoke("main", "history_list")
            self.assertEqual(status, "ok")
            self.assertEqual([entry["text"] for entry in history], [TRANSCRIPT])
            self.assertGreater(history[0]["durationSecs"], 0.5)
            self.assertEqual(history[0]["wordCount"], 6)

            with open(self.log) as f:
                requests = [r for r in map(json.loads, f) if r["path"] != "/"]  # "/": the readiness probe
            self.assertEqual([(r["method"], r["path"]) for r in requests], [("POST", "/transcribe")])
            self.assertEqual(requests[0]["headers"]["authorization"], "Bearer tok-1")
        finally:
            app.stop()


if __name__ == "__main__":
    unittest.main()
