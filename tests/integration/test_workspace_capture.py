"""The Voice Workspace in the real program's main window, at the size it opens with: how its
controls lay out in the real web view, the ring of a running capture, and a chord with the Super
key captured from real key presses (xdotool)."""

import json
import os
import time
import unittest

from vusk import CONFIG_DIR, App, AuthStandIn, app_window, run, submit_sign_in, wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
EMAIL, PASSWORD = "ada@example.com", "analytical engine"


class WorkspaceCaptureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        auth = AuthStandIn(SOURCE)
        cls.addClassCleanup(auth.stop)
        auth.sign_up(EMAIL, PASSWORD, "ada")

    def setUp(self):
        self.app = App()
        self.addCleanup(self.app.stop)
        # The session stays stored between the starts of one run: sign in only when asked to.
        signed_out = wait_until(lambda: self.eval("""
          if (document.getElementById('auth-email')) return 'out';
          return document.querySelectorAll('#pills-ptt kbd').length === 3 ? 'in' : null;
        """), what="the sign-in card or the workspace") == "out"
        if signed_out:
            submit_sign_in(self.app, EMAIL, PASSWORD)
        wait_until(lambda: self.eval("return document.querySelectorAll('#pills-ptt kbd').length === 3"),
                   what="the workspace with its chords")
        wait_until(lambda: self.eval("return document.getElementById('auth-container').classList.contains('hidden')"),
                   what="the sign-in card gone")

    def eval(self, js):
        return self.app.eval("main", js)

    def click(self, selector):
        """A real pointer click in the middle of the element, through the X server, once the page
        holds still (an element still sliding in would move away from under the pointer)."""
        main = app_window(self.app.process.pid, "main")
        self.app.animations_ended("main")
        x, y = self.eval(f"""
          const el = document.querySelector({json.dumps(selector)});
          el.scrollIntoView({{block: 'center', behavior: 'instant'}});
          const r = el.getBoundingClientRect();
          return [r.left + r.width / 2, r.top + r.height / 2];
        """)
        run(f"xdotool mousemove {main['x'] + round(x)} {main['y'] + round(y)}")
        time.sleep(0.15)
        run("xdotool click 1")

    def status(self):
        return self.eval("return document.getElementById('save-status').textContent")

    def watch(self):
        """Keeps every status text the page shows (each clears after a few seconds, which a busy
        machine's slow reads could miss) and where each pointer press landed."""
        self.eval("""
          window.statusesSeen = [];
          window.pressesSeen = [];
          const status = document.getElementById('save-status');
          new MutationObserver(() => window.statusesSeen.push(status.textContent))
            .observe(status, {childList: true, characterData: true, subtree: true});
          document.addEventListener('pointerdown', (e) => window.pressesSeen.push(e.target.id || e.target.className), true);
        """)

    def wait_for_status(self, predicate, what):
        try:
            wait_until(lambda: any(predicate(text) for text in self.eval("return window.statusesSeen")), what=what)
        except AssertionError as failure:
            raise AssertionError(f"{failure}: the statuses shown {self.eval('return window.statusesSeen')}, the "
                                 f"presses {self.eval('return window.pressesSeen')}, the keys "
                                 f"{self.eval('return window.keysSeen')}") from None
        self.eval("window.statusesSeen = []")

    def test_the_audio_stack_reads_in_rows_at_the_opening_size(self):
        self.assertEqual(self.eval("return [innerWidth, innerHeight]"), [800, 630])
        time.sleep(1.0)  # the page's fade-in
        layout = self.eval("""
          const lines = (el) => {
            const range = document.createRange();
            range.selectNodeContents(el);
            return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
          };
          const top = (el) => Math.round(el.getBoundingClientRect().top);
          const card = document.getElementById('btn-capture-wake').closest('.workspace-card');
          return {
            captions: [...card.querySelectorAll('.card-caption, .switch-label')].map((el) => [el.textContent, lines(el)]),
            switchTops: new Set([...card.querySelectorAll('.switch')].map(top)).size,
            keycapTops: new Set([...document.querySelectorAll('#pills-wake kbd')].map(top)).size,
            chordBesidePhrase: top(document.getElementById('btn-capture-wake')) === top(document.getElementById('wake-phrase')),
          };
        """)
        self.assertEqual(layout, {
            "captions": [["Wake Phrase", 1], ["Overlay HUD", 1], ["Initialize Cipher", 1], ["Wake Phrase", 1]],
            "switchTops": 1, "keycapTops": 1, "chordBesidePhrase": True})

    def test_a_running_capture_is_ringed_and_takes_super_from_the_keyboard(self):
        # With no window manager here, the keyboard focus is given to the main window as a manager would.
        run(f"xdotool windowfocus --sync {app_window(self.app.process.pid, 'main')['id']}")
        self.eval("""
          window.keysSeen = [];
          document.addEventListener('keydown', (e) => window.keysSeen.push([e.key, e.code]), true);
        """)
        self.watch()
        self.click("#btn-capture-hf")
        self.wait_for_status(lambda text: text.startswith("Choose 1–3 keys"), "capture prompt")
        rings = self.eval("""
          return [...document.querySelectorAll('.capture-button')].map((b) => {
            const s = getComputedStyle(b);
            return [b.id, s.outlineStyle === 'none' ? 'none' : `${s.outlineStyle} ${s.outlineWidth}`];
          });
        """)
        self.assertEqual(rings, [["btn-capture-ptt", "none"], ["btn-capture-hf", "solid 2px"], ["btn-capture-wake", "none"]])

        run("xdotool key Escape")
        self.wait_for_status(lambda text: text == "Hotkey cleared.", "cleared")
        run("xdotool keydown super")
        run("xdotool key x")
        run("xdotool keyup super")
        self.wait_for_status(lambda text: text == "Hotkey captured.", "captured")
        self.assertEqual(self.eval("return [...document.querySelectorAll('#pills-hf kbd')].map((k) => k.textContent)"),
                         ["Win", "X"])
        self.click("#btn-save")
        self.wait_for_status(lambda text: text == "Saved.", "saved")
        with open(os.path.join(CONFIG_DIR, "settings.json")) as f:
            self.assertEqual(json.load(f)["handsFreeHotkey"], "Super+X")


if __name__ == "__main__":
    unittest.main()
