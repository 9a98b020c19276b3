"""The Voice Workspace and the History page in the real program, driven as a user drives them: real
pointer clicks and key presses from xdotool, a dictation from the PulseAudio virtual microphone,
devstack/auth and devstack/backend on loopback with one signing secret, and the X clipboard read
back by xclip from another process. A cloud that refuses the clear or leaves an upload unanswered
is a backend of the test's own, and what the page says of it is read off the X server's screen."""

import base64
import contextlib
import json
import os
import secrets
import select
import shutil
import socket
import subprocess
import threading
import time
import unittest
import urllib.request
from http.server import ThreadingHTTPServer

from vusk import (CONFIG_DIR, App, AuthStandIn, CloudHistoryHandler, ScreenGrabber, VirtualMicrophone, app_window,
                  submit_sign_in, wait_until, write_history_file, write_png)

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
ARTIFACTS = os.path.join(SOURCE, "tests", "ui", "artifacts")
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


class MainWindowDriver(unittest.TestCase):
    """Real pointer clicks and page reads in the main window of `self.app`-like arguments."""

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

    def text(self, app, selector):
        return app.eval("main", f"return document.querySelector({json.dumps(selector)})?.textContent ?? null")


class WorkspaceAndHistoryTest(MainWindowDriver):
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

    def wait_status(self, app, predicate, what):
        try:
            wait_until(lambda: predicate(self.text(app, "#save-status")), what=what)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; the status line reads {self.text(app, '#save-status')!r}") from None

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



class FaultyCloud(CloudHistoryHandler):
    """The cloud store of the tests below: it keeps what it is sent, refuses the delete while
    `refuse_delete` is set, and while `hold_uploads` is set takes an upload in and never answers
    it, noting when the page gives up and closes the connection. `events` is its log, in order."""

    entries = []
    events = []
    refuse_delete = False
    hold_uploads = False

    def note(self, event):
        FaultyCloud.events.append((time.monotonic(), event))

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        entries = json.loads(body)["entries"]
        if not FaultyCloud.hold_uploads:
            FaultyCloud.entries = entries
            self.note("upload stored")
            return self.answer(200, b"{}")
        self.note("upload held")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.05)
            if readable and not self.connection.recv(1, socket.MSG_PEEK):
                self.note("upload closed by the page")
                break
        self.close_connection = True

    def do_GET(self):
        self.answer(200, json.dumps({"entries": FaultyCloud.entries}).encode())

    def do_DELETE(self):
        if FaultyCloud.refuse_delete:
            self.note("delete refused")
            return self.answer(500, b'{"error":"store unavailable"}')
        FaultyCloud.entries = []
        self.note("delete done")
        self.answer(200, b"{}")


class HistoryPageOnScreenTest(MainWindowDriver):
    """What the History page shows, read off the X server's screen: a clear that cannot get the
    cloud copy deleted says so on the page, where the user asked for it, and the text stays there
    until the user dismisses it; the search field's placeholder reads as two words."""

    EMAIL, PASSWORD = "dave@example.com", "daisy daisy"

    @classmethod
    def setUpClass(cls):
        auth = AuthStandIn(SOURCE, secrets.token_urlsafe(32))
        cls.addClassCleanup(auth.stop)
        server = ThreadingHTTPServer(("127.0.0.1", 4000), FaultyCloud)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        cls.addClassCleanup(lambda: (server.shutdown(), server.server_close()))
        cls.user_id = auth.sign_up(cls.EMAIL, cls.PASSWORD, "dave")["id"]

    @staticmethod
    def forget_the_user():
        """Each test here, and the tests after them, start as on a fresh machine: signed out (the web
        view keeps its sign-in in its own data folders) and with no history file of this user."""
        for root in ("XDG_DATA_HOME", "XDG_CACHE_HOME"):
            shutil.rmtree(os.path.join(os.environ[root], "com.zorvane.vusk"), ignore_errors=True)
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(CONFIG_DIR, "history.bin"))

    def setUp(self):
        self.forget_the_user()
        self.addCleanup(self.forget_the_user)
        FaultyCloud.entries = [{"localId": "1", "text": "eA==", "durationSecs": 1, "wordCount": 1, "createdAt": "x"}]
        FaultyCloud.events = []
        FaultyCloud.refuse_delete = FaultyCloud.hold_uploads = False
        now = time.strftime("%Y-%m-%dT%H:%M:%S.000+00:00", time.gmtime())
        write_history_file(self.user_id, 3, now)
        self.app = App()
        self.addCleanup(self.app.stop)
        wait_until(lambda: self.app.eval("main", "return !!document.getElementById('auth-email')"), what="the sign-in card")
        submit_sign_in(self.app, self.EMAIL, self.PASSWORD)
        wait_until(lambda: self.app.eval("main", "return document.getElementById('auth-container').classList.contains('hidden')"),
                   what="the sign-in card gone")
        self.click(self.app, "[data-nav='history']")
        wait_until(lambda: self.app.eval("main", "return document.querySelectorAll('#history-list .history-item').length === 3"),
                   what="the three entries listed")

    def confirm_clear(self):
        self.click(self.app, "#btn-history-clear")
        wait_until(lambda: self.text(self.app, "#confirm-delete") == "DELETE EVERYTHING", what="clear dialog")
        self.click(self.app, "#confirm-delete")

    def grab_window(self):
        """The main window as the screen shows it, at rest: width, height and rows of 4-byte pixels."""
        self.app.animations_ended("main")
        main = app_window(self.app.process.pid, "main")
        grabber = ScreenGrabber()
        try:
            return main["width"], main["height"], grabber.grab(main["x"], main["y"], main["width"], main["height"])
        finally:
            grabber.close()

    def assert_seen_on_screen(self, selector, text, screenshot):
        """The element reads `text`, lies in the window's view with a size, shown, on top at every
        point of its box, and the X server's screen shows something drawn there."""
        app = self.app
        seen = app.eval("main", f"""
          const el = document.querySelector({json.dumps(selector)});
          const r = el.getBoundingClientRect();
          const points = [0.1, 0.5, 0.9].flatMap((fx) => [0.3, 0.7].map((fy) => [r.left + fx * r.width, r.top + fy * r.height]));
          return {{
            text: el.textContent,
            box: [r.left, r.top, r.width, r.height],
            view: [innerWidth, innerHeight],
            shown: el.checkVisibility({{ opacityProperty: true, visibilityProperty: true }}),
            onTop: points.every(([x, y]) => el.contains(document.elementFromPoint(x, y))),
          }};
        """)
        self.assertEqual(seen["text"], text)
        left, top, width, height = seen["box"]
        self.assertGreater(width, 0)
        self.assertGreater(height, 0)
        self.assertTrue(left >= 0 and top >= 0 and left + width <= seen["view"][0] and top + height <= seen["view"][1],
                        f"inside the view: {seen}")
        self.assertTrue(seen["shown"], f"not hidden: {seen}")
        self.assertTrue(seen["onTop"], f"nothing covers it: {seen}")

        width_px, height_px, rows = self.grab_window()
        write_png(os.path.join(ARTIFACTS, screenshot), width_px, height_px, rows)
        # The text's box on the screen holds light glyph pixels on the dark notice.
        x0, y0 = round(left), round(top)
        box = [row[4 * x0:4 * (x0 + round(width))] for row in rows[y0:y0 + round(height)]]
        lit = sum(1 for row in box for i in range(0, len(row), 4) if row[i + 2] > 150)
        self.assertGreater(lit, 50, f"glyphs drawn in the text's box on screen ({lit} light pixels)")

    def test_a_refused_cloud_delete_is_told_on_the_history_page_until_dismissed(self):
        FaultyCloud.refuse_delete = True
        self.confirm_clear()
        wait_until(lambda: self.app.eval("main", "return document.getElementById('modal-container').classList.contains('hidden')"),
                   what="dialog closed")
        self.assertEqual(self.app.invoke("main", "history_list"), ("ok", []))
        self.assertEqual(len(FaultyCloud.entries), 1, "the cloud still holds its copy")
        workspace_line = self.text(self.app, "#save-status")
        # Still there well after the workspace's status line has faded.
        time.sleep(4.5)
        self.assert_seen_on_screen("#history-notice-text", "Local history purged. Cloud copy could not be deleted.",
                                   "real-window-history-cloud-not-deleted.png")
        self.assertEqual(workspace_line, "Workspace Purged.")
        self.click(self.app, "#history-notice-dismiss")
        wait_until(lambda: self.app.eval("main", "return !document.getElementById('history-notice').checkVisibility()"),
                   what="the notice dismissed")

    def test_the_search_placeholder_reads_as_two_words(self):
        # The placeholder's text box: the field less its padding, the middle rows where the capitals are.
        box = self.app.eval("main", """
          const field = document.getElementById('history-search');
          const r = field.getBoundingClientRect();
          const style = getComputedStyle(field);
          return [r.left + parseFloat(style.paddingLeft), r.top + r.height / 2 - 4, r.right - parseFloat(style.paddingRight), r.top + r.height / 2 + 4];
        """)
        width_px, height_px, rows = self.grab_window()
        write_png(os.path.join(ARTIFACTS, "real-window-history-search.png"), width_px, height_px, rows)
        left, top, right, bottom = (round(v) for v in box)
        # A column holds ink where a pixel is well above the field's dark ground.
        ink = [max(max(row[4 * x:4 * x + 3]) for row in rows[top:bottom]) > 45 for x in range(left, right)]
        first, last = ink.index(True), len(ink) - 1 - ink[::-1].index(True)
        gaps, run = [], 0
        for lit in ink[first:last + 1]:
            if lit and run:
                gaps.append(run)
            run = 0 if lit else run + 1
        widest, *others = sorted(gaps, reverse=True)
        print(f"search placeholder on screen: gap between the words {widest} px, widest gap within them {others[0]} px")
        self.assertGreaterEqual(widest, 2 * others[0], f"the word gap stands out from the letter gaps: {gaps}")

    def test_an_upload_that_never_answers_does_not_hold_the_clear(self):
        FaultyCloud.hold_uploads = True
        self.app.eval("main", "await window.__VUSK_SHELL__.emit('transcript_final', {text: 'again'})")
        wait_until(lambda: any(e == "upload held" for _, e in FaultyCloud.events), timeout=30, what="the upload held")
        started = time.monotonic()
        self.confirm_clear()
        wait_until(lambda: self.app.eval("main", "return document.getElementById('modal-container').classList.contains('hidden')"),
                   timeout=30, what="dialog closed")
        waited = time.monotonic() - started
        self.assert_seen_on_screen("#history-notice-text", "Local history purged. Cloud copy could not be confirmed deleted.",
                                   "real-window-history-cloud-not-confirmed.png")
        events = [e for _, e in FaultyCloud.events]
        self.assertEqual(events, ["upload held", "upload closed by the page", "delete done"],
                         "the page gave the upload up before its delete went out")
        self.assertEqual(FaultyCloud.entries, [])
        print(f"clear with an unanswered upload: dialog closed {waited:.1f} s after the confirm click; cloud log: "
              + ", ".join(f"{e} +{t - started:.2f} s" for t, e in FaultyCloud.events))


if __name__ == "__main__":
    unittest.main()
