"""The HUD overlay in the real program, as a user meets it: a real sign-in, the pointer and clicks
of xdotool on the overlay's X window, a virtual microphone and a virtual speaker in PulseAudio, and
the backend stand-in with its realtime relay on loopback. What the speaker plays is recorded from
its monitor and searched for the cue's notes and the reply tone."""

import json
import math
import os
import secrets
import struct
import subprocess
import time
import unittest
import urllib.request
import wave

from vusk import TMP, App, AuthStandIn, WindowGeometry, app_window, cannot_run, wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BACKEND_URL = "http://127.0.0.1:4000"
TRANSCRIPT = "Clicked into words."
REPLY_HZ = 1000.0
COMPACT = (920, 1038, 80, 32)
EXPANDED = (735, 620, 450, 450)


def run(command, timeout=30):
    return subprocess.run(command, shell=True, capture_output=True, text=True, timeout=timeout)


def http_json(method, url, body=None, headers=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json", **(headers or {})})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.loads(answer.read() or b"null")


def tone_level(samples, rate, frequency):
    """The Goertzel magnitude of `frequency` in `samples`, scaled to the amplitude of a full sine."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / len(samples)


class Speaker:
    """Records what the program plays to the default output (the null sink's monitor)."""

    def __init__(self, name):
        self.path = os.path.join(TMP, f"{name}-{time.monotonic_ns()}.wav")
        self.process = subprocess.Popen(["parecord", "-d", "speaker.monitor", "--rate=48000", "--channels=1",
                                         "--format=s16le", "--file-format=wav", self.path])
        # A monitor delivers only about a second after its recording stream opens, and on a busy
        # machine later still: what plays before then is not recorded. Its file grows once it does.
        wait_until(lambda: os.path.exists(self.path) and os.path.getsize(self.path) > 44 + 48000 * 2 // 10,
                   timeout=15, interval=0.05, what="the speaker's monitor delivering")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        with wave.open(self.path) as f:
            rate = f.getframerate()
            frames = f.readframes(f.getnframes())
        count = len(frames) // 2
        return rate, [s / 32768 for s in struct.unpack(f"<{count}h", frames[: count * 2])]


def note_onsets(rate, samples, frequencies, window_ms=40, hop_ms=10, floor=0.002):
    """For each frequency heard (louder than `floor`), the time (s) at which it first reaches half
    of its loudest level in the recording."""
    size, hop = int(rate * window_ms / 1000), int(rate * hop_ms / 1000)
    starts = range(0, len(samples) - size, hop)
    onsets = {}
    for f in frequencies:
        levels = [tone_level(samples[i:i + size], rate, f) for i in starts]
        peak = max(levels, default=0)
        if peak > floor:
            onsets[f] = next(i for i, level in zip(starts, levels) if level >= peak / 2) / rate
    return onsets


class HudTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The sound server scheduled as on a desktop (see vusk.VirtualMicrophone).
        started = run("pulseaudio --daemonize=yes --exit-idle-time=-1 -n --high-priority=yes --realtime=yes "
                      "--load='module-null-sink sink_name=vmic' --load='module-null-sink sink_name=speaker' "
                      "--load=module-native-protocol-unix")
        if started.returncode != 0:
            cannot_run(f"pulseaudio could not start here: {started.stderr}")
        wait_until(lambda: run("pactl info").returncode == 0, what="pulseaudio")
        assert run("pactl set-default-source vmic.monitor").returncode == 0
        assert run("pactl set-default-sink speaker").returncode == 0
        cls.tone = os.path.join(TMP, "voice.wav")
        assert run(f"sox -n -r 48000 -c 1 -b 16 '{cls.tone}' synth 120 sine 440 vol 0.5").returncode == 0
        cls.player = subprocess.Popen(["paplay", "-d", "vmic", cls.tone])

        secret = secrets.token_urlsafe(32)
        cls.auth = AuthStandIn(SOURCE, secret)
        cls.backend_log = os.path.join(TMP, "backend.log")
        cls.backend = subprocess.Popen(["node", os.path.join(SOURCE, "devstack", "backend", "server.js")],
                                       env=dict(os.environ, PORT="4000", AUTH_JWT_SECRET=secret, BACKEND_LOG=cls.backend_log,
                                                BACKEND_TRANSCRIPT=TRANSCRIPT, BACKEND_REPLY_EVERY="5",
                                                BACKEND_REPLY_HZ=str(REPLY_HZ), BACKEND_REPLY_MS="600"),
                                       stdout=subprocess.DEVNULL)

        cls.auth.sign_up("hud@example.com", "correct horse", "hud")
        wait_until(lambda: run(f"curl -s -o /dev/null {BACKEND_URL}/").returncode == 0, what="backend")

    @classmethod
    def tearDownClass(cls):
        cls.auth.stop()
        for process in (cls.backend, cls.player):
            process.terminate()
            process.wait(timeout=10)
        run("pulseaudio --kill")

    def setUp(self):
        # A test that failed with the pointer on the bar must not leave the next program's HUD
        # growing under it as it starts.
        run("xdotool mousemove 10 10")
        self.app = App()
        self.addCleanup(self.app.stop)
        # The first run signs in through the card; later runs restore the stored session.
        def signed_in():
            self.app.eval("main", """
              const card = document.getElementById('auth-container');
              const email = document.getElementById('auth-email');
              if (window.__signingIn || !email || card.classList.contains('hidden')) return;
              window.__signingIn = true;
              email.value = 'hud@example.com';
              document.getElementById('auth-password').value = 'correct horse';
              email.closest('form').requestSubmit();
            """)
            return self.hud_geometry()

        wait_until(signed_in, what="signed in")
        self.assertEqual(wait_until(self.hud_geometry, what="HUD shown"), COMPACT)
        # The HUD page has seen the session once its hint holds the chord.
        wait_until(lambda: self.app.read("hud", "return document.getElementById('hud-hotkey').textContent"), what="HUD set up")
        self.app.eval("hud", """
          window.seen = [];
          for (const name of ['listening_started', 'listening_phase', 'listening_stopped', 'transcript_final', 'error'])
            await window.__VUSK_SHELL__.listen(name, (e) => window.seen.push([e.event, e.payload]));
          window.phases = [];
          new MutationObserver(() => window.phases.push(document.getElementById('wave-row').dataset.phase))
            .observe(document.getElementById('wave-row'), { attributes: true, attributeFilter: ['data-phase'] });
        """)

    def hud_geometry(self):
        # The window is found once; its geometry is then read directly, so that a wait for a size
        # measures the program and not the tools that look for its windows.
        if not getattr(self, "hud_id", None):
            w = app_window(self.app.process.pid, "hud")
            if not w:
                return None
            self.hud_id = int(w["id"])
            self.geometry = WindowGeometry()
            self.addCleanup(self.geometry.close)
        return self.geometry(self.hud_id)

    def seen(self):
        return self.app.read("hud", "return window.seen")

    def shell_classes(self):
        return self.app.read("hud", "return [...document.getElementById('hud-shell').classList]")

    def running_animations(self):
        return self.app.read("hud", """
          return document.getAnimations().filter((a) => a.playState === 'running')
            .map((a) => a.animationName || a.transitionProperty);
        """)

    def globe_times(self):
        """The current time of each of the globe's endless animations, by name."""
        return self.app.read("hud", """
          return Object.fromEntries(document.getElementById('hud-globe-container').getAnimations({ subtree: true })
            .filter((a) => a.animationName).map((a) => [a.animationName, a.currentTime]));
        """)

    def bar_point(self, dx=0):
        """A screen point on the HUD's bar, `dx` from its centre: the bar sits at the window's bottom centre."""
        x, y, width, height = self.hud_geometry()
        bar_height = 14 if height == COMPACT[3] else 32
        return x + width // 2 + dx, y + height - bar_height // 2

    def dictation_target(self):
        """Puts a focused text area over the main page, where typed transcripts land; its screen point."""
        self.app.eval("main", """
          const box = document.createElement('textarea');
          box.id = 'dictation-target';
          box.style = 'position:fixed;left:0;top:0;width:400px;height:200px;z-index:99999';
          document.body.append(box);
          box.focus();
        """)
        main = app_window(self.app.process.pid, "main")
        return main["x"] + 100, main["y"] + 100

    def test_hover_grows_the_window_and_a_click_records_and_types(self):
        app = self.app
        target = self.dictation_target()

        run("xdotool mousemove %d %d" % self.bar_point())
        self.assertEqual(wait_until(lambda: (g := self.hud_geometry()) == EXPANDED and g, timeout=5, what="expanded HUD"),
                         EXPANDED)
        self.assertIn("show-hint", self.shell_classes())
        left = time.monotonic()
        run("xdotool mousemove %d %d" % target)
        # On a busy machine (three such tests pinned to three cores each) the collapse took the
        # page more than 5 s to play out.
        wait_until(lambda: self.hud_geometry() == COMPACT, timeout=15, what="compact HUD")
        self.assertGreater(time.monotonic() - left, 0.3, "the window shrinks only after the collapse")

        # The pointer arms the bar on its way in; the click starts a recording.
        run("xdotool mousemove %d %d" % self.bar_point())
        wait_until(lambda: self.hud_geometry() == EXPANDED, timeout=5, what="expanded HUD")
        run("xdotool click 1")
        wait_until(lambda: any(e[0] == "listening_started" for e in self.seen()), what="listening_started")
        self.assertEqual(self.seen()[0], ["listening_started", {"mode": "hud-click"}])
        self.assertIn("is-manual-controls", self.shell_classes())
        time.sleep(3.0)  # the virtual microphone delivers about a second after the stream opens
        # The stop button, 6 px inside the 136 px bar's right end; then the pointer goes back to the text.
        run("xdotool mousemove %d %d click 1 mousemove %d %d" % (*self.bar_point(68 - 6 - 12), *target))
        wait_until(lambda: any(e[0] in ("transcript_final", "error") for e in self.seen()), timeout=30, what="transcript")
        events = [e[0] for e in self.seen()]
        self.assertEqual([e for e in events if e != "listening_phase"], ["listening_started", "listening_stopped", "transcript_final"])
        typed = lambda: app.read("main", "return document.getElementById('dictation-target').value")
        wait_until(lambda: typed() == TRANSCRIPT, timeout=30, what="the transcript typed")
        status, history = app.invoke("main", "history_list")
        self.assertEqual((status, [entry["text"] for entry in history][-1:]), ("ok", [TRANSCRIPT]))

    def test_shown_again_after_typing_the_hud_starts_from_the_compact_look_at_rest(self):
        # The HUD hides while the transcript is typed, just after the session's end began the bar's
        # collapse, and a hidden page's transitions stand still: shown again, the page played the
        # rest of the collapse in the compact window, the wide bar cut to it. The page's first frame
        # after the show is read, and the look changes made while the HUD is seen must still move.
        app = self.app
        run("xdotool mousemove %d %d" % self.dictation_target())
        app.eval("hud", """
          // A collapse slow enough to be still under way at the hide, on a machine of any speed.
          const slow = document.createElement('style');
          slow.textContent = '#hud-bar { transition-duration: 5s !important; }';
          document.head.append(slow);
          const bar = document.getElementById('hud-bar');
          const moving = (animations) => animations
            .filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity)
            .map((a) => a.transitionProperty || a.animationName);
          window.visibility = [];
          window.firstShownFrame = null;
          document.addEventListener('visibilitychange', () => {
            window.visibility.push(document.visibilityState);
            if (document.visibilityState !== 'visible') return;
            requestAnimationFrame(() => {
              const style = getComputedStyle(bar);
              window.firstShownFrame = { width: style.width, height: style.height,
                                         moving: moving(document.getAnimations()) };
            });
          });
          // The bar's next grow while the HUD is seen, as the style sheet starts it.
          window.seenGrow = null;
          new MutationObserver(() => {
            if (window.firstShownFrame && !window.seenGrow && bar.classList.contains('is-expanded'))
              window.seenGrow = moving(bar.getAnimations());
          }).observe(bar, { attributes: true, attributeFilter: ['class'] });
        """)

        count = len(self.seen())
        run("xdotool keydown ctrl+shift+period")
        wait_until(lambda: any(e[0] == "listening_started" for e in self.seen()[count:]), what="listening_started")
        time.sleep(3.0)  # the virtual microphone delivers about a second after the stream opens
        run("xdotool keyup ctrl shift period")
        typed = lambda: app.read("main", "return document.getElementById('dictation-target').value")
        wait_until(lambda: typed() == TRANSCRIPT, timeout=30, what="the transcript typed")
        wait_until(lambda: app.read("hud", "return window.firstShownFrame"), timeout=10, what="the HUD shown again")
        self.assertEqual(app.read("hud", "return window.visibility")[:2], ["hidden", "visible"])
        self.assertEqual(self.hud_geometry(), COMPACT)
        self.assertEqual(app.read("hud", "return window.firstShownFrame"),
                         {"width": "64px", "height": "14px", "moving": []}, "the first frame after the show")

        run("xdotool mousemove %d %d" % self.bar_point())
        wait_until(lambda: app.read("hud", "return window.seenGrow"), timeout=5, what="the bar grown under the pointer")
        self.assertIn("width", app.read("hud", "return window.seenGrow"), "the grow of a seen HUD moves")
        run("xdotool mousemove 10 10")

    def test_a_pointer_resting_on_the_bar_keeps_it_grown(self):
        # The window grows around a pointer that stays where it is: no motion comes from the X server,
        # and the page must not take the pointer for gone from the bar.
        for _ in range(6):
            run("xdotool mousemove 10 10")
            wait_until(lambda: self.hud_geometry() == COMPACT, timeout=5, what="compact HUD")
            run("xdotool mousemove %d %d" % self.bar_point())
            wait_until(lambda: self.hud_geometry() == EXPANDED, timeout=5, what="expanded HUD")
            time.sleep(0.8)
            self.assertIn("is-expanded", self.shell_classes(), "the bar folded up under the resting pointer")
            self.assertEqual(self.hud_geometry(), EXPANDED)
        run("xdotool mousemove 10 10")
        wait_until(lambda: self.hud_geometry() == COMPACT, timeout=5, what="compact HUD")

    def test_start_cue_is_heard(self):
        # On a loaded machine the web view's audio output may start late or clip what it plays
        # first, so a session is tried a few times; each one is cancelled with the bar's cancel
        # button once the bar holds still.
        heard = []
        stored = len(self.app.invoke("main", "history_list")[1])
        for _ in range(8):
            speaker = Speaker("start-cue")
            run("xdotool mousemove %d %d" % self.bar_point())
            wait_until(lambda: self.hud_geometry() == EXPANDED, timeout=5, what="expanded HUD")
            count = len(self.seen())
            run("xdotool click 1")
            wait_until(lambda: any(e[0] == "listening_started" for e in self.seen()[count:]), what="listening_started")
            time.sleep(2.0)
            rate, samples = speaker.stop()
            self.app.animations_ended("hud")
            run("xdotool mousemove %d %d click 1" % self.bar_point(-(68 - 6 - 12)))
            wait_until(lambda: any(e[0] == "listening_stopped" for e in self.seen()[count:]), timeout=10, what="listening_stopped")
            run("xdotool mousemove 10 10")
            wait_until(lambda: self.hud_geometry() == COMPACT, timeout=5, what="compact HUD")
            onsets = note_onsets(rate, samples, (659.25, 830.61))
            heard.append(onsets)
            if len(onsets) == 2 and onsets[659.25] <= onsets[830.61]:
                break
        self.assertEqual(sorted(heard[-1]), [659.25, 830.61], f"the start cue's two notes: {heard}")
        self.assertLessEqual(heard[-1][659.25], heard[-1][830.61], "the low note first")
        self.assertEqual(len(self.app.invoke("main", "history_list")[1]), stored, "cancelled sessions store nothing")

    def test_settings_entry_shows_and_focuses_the_hidden_main_window(self):
        app = self.app
        app.eval("main", """
          window.opened = 0;
          await window.__VUSK_SHELL__.listen('open_shortcuts', () => { window.opened += 1; });
        """)
        app.close_window("main")
        wait_until(lambda: not app_window(app.process.pid, "main")["mapped"], what="main hidden")

        run("xdotool mousemove %d %d" % self.bar_point())
        wait_until(lambda: self.hud_geometry() == EXPANDED, timeout=5, what="expanded HUD")
        # The caret sits 4 px right of the 84 px bar once it has slid out (a pointer waiting where it
        # will be gets no enter from a caret that slides under it); the menu opens 16 px above the bar.
        wait_until(lambda: app.read("hud", """
          return document.getElementById('hud-shell').classList.contains('is-expanded')
            && document.getElementById('btn-open-main').getAnimations().length === 0;
        """), timeout=5, what="caret slid out")
        run("xdotool mousemove %d %d" % self.bar_point(42 + 4 + 16))
        wait_until(lambda: "menu-open" in self.shell_classes(), timeout=5, what="menu open")
        x, y = self.bar_point()
        run("xdotool mousemove %d %d click 1" % (x, y - 16 - 16 - 12 - 24))
        wait_until(lambda: app_window(app.process.pid, "main")["mapped"], timeout=10, what="main shown")
        wait_until(lambda: app.read("main", "return window.opened") == 1, what="open_shortcuts")
        main_id = int(app_window(app.process.pid, "main")["id"])
        wait_until(lambda: int(run("xdotool getwindowfocus").stdout.strip() or 0) == main_id, timeout=10, what="main focused")
        self.assertNotIn("menu-open", self.shell_classes())

    def test_conversation_streams_plays_the_replies_and_ends_on_the_hands_free_chord(self):
        app = self.app
        stats = lambda: http_json("GET", f"{BACKEND_URL}/realtime/stats")
        before = len(stats()["connections"])
        speaker = Speaker("reply")
        # The compact HUD at rest draws nothing: no animation runs while the globe is unseen.
        wait_until(lambda: self.running_animations() == [], what="the HUD at rest")
        self.assertEqual(app.invoke("hud", "start_conversation_capture"), ("ok", None))
        wait_until(lambda: "is-voice-wake" in self.shell_classes(), what="the globe")
        # The globe moves, a step at a time rather than at the display's frame rate.
        # On a busy machine the HUD's window may be shown a while after the look changed, and its
        # page's timers run only once it is.
        moving = self.globe_times()
        moved = wait_until(lambda: (m := self.globe_times()) and all(m[n] > moving.get(n, 0) for n in m) and m,
                           timeout=10, what=f"the globe's steps from {moving}")
        self.assertEqual(sorted(moved), ["hud-globe-float", "hud-globe-pulse", "hud-globe-spin"])
        self.assertEqual([n for n in self.running_animations() if n in moved], [], "no globe animation runs per frame")
        connection = lambda: (c := stats()["connections"])[before:] and c[-1]
        wait_until(lambda: (c := connection()) and c["uplinkFrames"] >= 15, timeout=30, what="chunks at the relay")
        wait_until(lambda: "assistant" in app.read("hud", "return window.phases"), timeout=10, what="assistant phase")
        wait_until(lambda: app.read("hud", "return window.phases").count("user") >= 1, timeout=10, what="user phase again")
        # The page's clock has played the reply out; the sound server's output lags behind it, on a
        # busy machine by much of a second.
        time.sleep(1.5)
        rate, samples = speaker.stop()

        sent = connection()
        chunk_bytes = (sent["lastFrameChars"] // 4) * 3
        self.assertIn(chunk_bytes, (4410 * 2, 4800 * 2), "100 ms of 16-bit mono at the microphone's rate")
        loud = [i for i in range(0, len(samples) - 480, 480) if tone_level(samples[i:i + 480], rate, REPLY_HZ) > 0.01]
        self.assertGreater(len(loud) * 0.01, 0.5, "the reply tone was heard for at least half a second")

        run("xdotool key ctrl+alt+f")
        wait_until(lambda: any(e[0] == "listening_stopped" for e in self.seen()), timeout=10, what="listening_stopped")
        wait_until(lambda: connection()["open"] is False, timeout=10, what="the socket closed")
        self.assertNotIn("is-voice-wake", self.shell_classes())
        wait_until(lambda: self.running_animations() == [], what="the globe faded out and at rest")
        # The page stops the globe's steps when its fade's end reaches it, a moment after the fade.
        wait_until(lambda: "globe-moving" not in self.shell_classes(), what="the globe's steps stopped")
        resting = self.globe_times()
        time.sleep(0.5)
        self.assertEqual(self.globe_times(), resting, "the unseen globe stands still")
        with open(self.backend_log) as f:
            log = f.read()
        self.assertNotIn("token=", log)
        self.assertNotIn("key=", log)


if __name__ == "__main__":
    unittest.main()
