"""The Voice Workspace and the History page in the real program, driven as a user drives them: real
pointer clicks and key presses from xdotool, a dictation from the PulseAudio virtual microphone,
devstack/auth and devstack/backend on loopback with one signing secret, and the X clipboard read
back by xclip from another process."""

import base64
import json
import os
import secrets
import subprocess
import time
import unittest
import urllib.request

from vusk import CONFIG_DIR, App, AuthStandIn, VirtualMicrophone, app_window, submit_sign_in, wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BACKEND_URL = "http://127.0.0.1:4000"
CLOUD_CRYPTO = os.path.join(SOURCE, "tests", "ui", "cloud_crypto.py")
TRANSCRIPT = "Ship the <b>report</b> today 🎤"
EMAIL, PASSWORD = "hal@example.com", "open the pod bay"


def run(command, **kwargs):
    return subprocess.run(command, shell=isinstance(command, str), capture_output=True, text=True, timeout=30, **kwargs)


def http(method, url, token=None, body=None, headers=None):
    request = urllib.request.Request(url, method=method, data=None if body is None else json.dumps(body).encode(),
                                     headers={**(headers or {}), **({"Authorization": f"Bearer {token}"} if token else {})})
    try:
        with urllib.request.urlopen(request, timeout=5) as answer:
            return answer.status, json.loads(answer.read() or b"null")
    except urllib.error.HTTPError as error:
        return error.code, None
    except OSError:
        return 0, None


def auth_call(route, body):
    return http("POST", f"{AuthStandIn.URL}{route}", body=body,
                headers={"Content-Type": "application/json", "apikey": AuthStandIn.PUBLISHABLE_KEY})


class WorkspaceAndHistoryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.mic = VirtualMicrophone(180)
        cls.addClassCleanup(cls.mic.stop)

        # Both stand-ins check tokens with one secret, as scripts/run gives them.
        secret = secrets.token_urlsafe(32)
        auth = AuthStandIn(SOURCE, secret)
        cls.addClassCleanup(auth.stop)
        cls.backend = subprocess.Popen(["node", os.path.join(SOURCE, "devstack", "backend", "server.js")],
                                       env=dict(os.environ, AUTH_JWT_SECRET=secret, PORT="4000",
                                                BACKEND_TRANSCRIPT=TRANSCRIPT), stdout=subprocess.DEVNULL)
        cls.addClassCleanup(lambda: (cls.backend.terminate(), cls.backend.wait(timeout=10)))
        wait_until(lambda: run(f"curl -s -o /dev/null {BACKEND_URL}/").returncode == 0, what="backend")
        cls.user_id = auth.sign_up(EMAIL, PASSWORD, "hal")["id"]

        # Nothing is typed into the page: the dictation only has to be stored and announced.
        os.makedirs(CONFIG_DIR, exist_ok=True)
        with open(os.path.join(CONFIG_DIR, "settings.json"), "w") as f:
            json.dump({"apiBaseUrl": BACKEND_URL, "pushToTalkHotkey": "Ctrl+Shift+Period", "handsFreeHotkey": "Ctrl+Alt+F",
                       "autoApply": False, "handsFreeEnabled": True, "voiceWakeEnabled": False, "overlayEnabled": True,
                       "wakePhrase": "hey zorvane", "wakeHotkey": "Ctrl+Alt+A"}, f)

    def token(self):
        status, body = auth_call("/auth/v1/token?grant_type=password", {"email": EMAIL, "password": PASSWORD})
        self.assertEqual(status, 200)
        return body["access_token"]

    def cloud_entries(self):
        status, body = http("GET", f"{BACKEND_URL}/history", token=self.token())
        self.assertEqual(status, 200)
        return body["entries"]

    def click(self, app, selector):
        """A real pointer click in the middle of the element, through the X server."""
        main = app_window(app.process.pid, "main")
        box = app.eval("main", f"""
          const el = document.querySelector({json.dumps(selector)});
          el.scrollIntoView({{block: 'center', behavior: 'instant'}});
          const r = el.getBoundingClientRect();
          return [r.left + r.width / 2, r.top + r.height / 2];
        """)
        x, y = main["x"] + round(box[0]), main["y"] + round(box[1])
        run(f"xdotool mousemove {x} {y}")
        time.sleep(0.15)
        run(f"xdotool mousemove {x} {y} click 1")

    def wait_status(self, app, predicate, what):
        try:
            wait_until(lambda: predicate(self.text(app, "#save-status")), what=what)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; the status line reads {self.text(app, '#save-status')!r}") from None

    def text(self, app, selector):
        return app.eval("main", f"return document.querySelector({json.dumps(selector)})?.textContent ?? null")

    def test_captured_chord_dictates_and_the_history_lists_copies_and_clears_it(self):
        app = App()
        try:
            submit_sign_in(app, EMAIL, PASSWORD)
            wait_until(lambda: app.eval("main", "return document.querySelectorAll('#pills-ptt kbd').length === 3"),
                       what="the workspace with its chords")
            wait_until(lambda: app.eval("main", "return document.getElementById('auth-container').classList.contains('hidden')"),
                       what="the sign-in card gone")
            app.eval("main", """
              window.seen = [];
              for (const name of ['listening_started', 'transcript_final', 'error'])
                await window.__VUSK_SHELL__.listen(name, (e) => window.seen.push(e.event === 'error' ? e.payload.message : e.event));
            """)
            seen = lambda: app.eval("main", "return window.seen")

            # Capture Ctrl+Alt+K for push-to-talk from real key presses, then save. With no window
            # manager here, the keyboard focus is given to the main window as a manager would.
            run(f"xdotool windowfocus --sync {app_window(app.process.pid, 'main')['id']}")
            self.click(app, "#btn-capture-ptt")
            self.wait_status(app, lambda t: t.startswith("Choose 1–3 keys"), "capture prompt")
            run("xdotool key Escape")
            self.wait_status(app, lambda t: t == "Hotkey cleared.", "cleared")
            run("xdotool keydown ctrl")
            run("xdotool keydown alt")
            run("xdotool key k")
            run("xdotool keyup alt ctrl")
            self.wait_status(app, lambda t: t == "Hotkey captured.", "captured")
            self.assertEqual(app.eval("main", "return [...document.querySelectorAll('#pills-ptt kbd')].map(k => k.textContent)"),
                             ["Ctrl", "Alt", "K"])
            self.click(app, "#btn-save")
            self.wait_status(app, lambda t: t == "Saved.", "saved")
            with open(os.path.join(CONFIG_DIR, "settings.json")) as f:
                stored = json.load(f)
            self.assertEqual(stored["pushToTalkHotkey"], "Ctrl+Alt+K")
            self.assertFalse(stored["autoApply"], "a save keeps what the form does not show")

            # The old chord no longer records; the captured one does.
            run("xdotool keydown ctrl+shift+period")
            time.sleep(1.5)
            run("xdotool keyup period shift ctrl")
            self.assertEqual(seen(), [])
            run("xdotool keydown ctrl+alt+k")
            wait_until(lambda: "listening_started" in seen(), what="dictation started by the new chord")
            # The virtual microphone's monitor delivers only a while after a stream opens, later
            # still on a busy machine: hold long enough.
            time.sleep(5.0)
            run("xdotool keyup ctrl alt")
            run("xdotool keyup k")
            wait_until(lambda: len(seen()) > 1, timeout=40, what="transcript")
            self.assertEqual(seen(), ["listening_started", "transcript_final"])

            # The History page lists it with its metrics; the backend holds it sealed for this user.
            status, local = app.invoke("main", "history_list")
            self.assertEqual(status, "ok")
            self.assertEqual([e["text"] for e in local], [TRANSCRIPT])
            self.click(app, "[data-nav='history']")
            wait_until(lambda: self.text(app, "#history-list .history-text") == TRANSCRIPT, what="the item")
            self.assertIsNone(app.eval("main", "return document.querySelector('#history-list b')"), "text, not markup")
            metrics = app.eval("main", """return [...document.querySelectorAll('#history-list .history-metric')]
                                            .map(m => [...m.children].map(c => c.textContent).join(' '))""")
            words, seconds = local[0]["wordCount"], local[0]["durationSecs"]
            self.assertEqual(words, 5)
            self.assertEqual(metrics, [f"description {words} words", f"schedule {seconds:.1f}s",
                                       f"speed {int(words / (seconds / 60) + 0.5)} wpm"])
            self.assertEqual(self.text(app, "#stat-words"), "5")

            cloud = wait_until(lambda: self.cloud_entries() or None, what="the cloud copy")
            self.assertEqual([e["localId"] for e in cloud], [local[0]["id"]])
            self.assertEqual(len(base64.b64decode(cloud[0]["text"])), len(TRANSCRIPT.encode()) + 28)
            opened = run(["python3", CLOUD_CRYPTO, "open", self.user_id], input=json.dumps([cloud[0]["text"]]))
            self.assertEqual(json.loads(opened.stdout), [TRANSCRIPT], opened.stderr)

            # A real click on the copy button puts the transcript on the X clipboard.
            self.click(app, "#history-list .history-item")
            self.click(app, "#history-list .history-copy")
            wait_until(lambda: self.text(app, "#history-list .history-copy") == "check", what="check mark")
            clip = wait_until(lambda: (r := run("xclip -o -selection clipboard")).returncode == 0 and r.stdout,
                              what="clipboard")
            self.assertEqual(clip, TRANSCRIPT)

            # The clear dialog wipes both copies.
            self.click(app, "#btn-history-clear")
            wait_until(lambda: self.text(app, "#confirm-delete") == "DELETE EVERYTHING", what="clear dialog")
            self.click(app, "#confirm-delete")
            wait_until(lambda: app.eval("main", "return document.getElementById('modal-container').classList.contains('hidden')"),
                       what="dialog closed")
            self.assertEqual(app.invoke("main", "history_list"), ("ok", []))
            self.assertEqual(self.cloud_entries(), [])
            self.assertFalse(app.eval("main", "return document.getElementById('history-empty').classList.contains('hidden')"))
            self.assertEqual(self.text(app, "#save-status"), "Workspace Purged.")
        finally:
            app.stop()


if __name__ == "__main__":
    unittest.main()
