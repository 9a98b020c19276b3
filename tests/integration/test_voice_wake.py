"""Voice wake end to end, as a user meets it: signed in through the main page, voice wake switched
on, the virtual microphone playing, and the backend stand-in answering one 2-second clip with the
wake phrase. The real program announces the wake, starts a conversation whose microphone audio
reaches the stand-in's relay through the HUD page, plays the relay's spoken replies (recorded from a
virtual speaker's monitor), and records no clip during the cool-down. The phrase heard while a
dictation runs announces a wake and starts nothing; heard after it, with the dictation's sound cues
played, it starts a conversation whose replies are heard too."""

import functools
import json
import os
import subprocess
import time
import unittest
import urllib.error
import urllib.request

import vusk
from test_hud import Speaker, tone_level
from vusk import TMP, App, VirtualMicrophone, app_window, run, stop_process

# The machine may be busy: every wait is generous.
wait_until = functools.partial(vusk.wait_until, timeout=60)

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BACKEND = "http://127.0.0.1:4000"
JWT_SECRET = "voice-wake-test-secret"
REPLY_HZ = 1000.0
EMAIL, PASSWORD = "wake@example.com", "correct horse"


def http(method, url, body=None, headers=None, timeout=10):
    request = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    with urllib.request.urlopen(request, timeout=timeout) as answer:
        return json.loads(answer.read() or b"null")


class VoiceWakeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Each resource is released even when a later step of the set-up fails.
        cls.microphone = VirtualMicrophone(seconds=300)
        cls.addClassCleanup(cls.microphone.stop)
        # What the program plays goes to a speaker of its own, not into the microphone.
        assert run("pactl load-module module-null-sink sink_name=speaker").returncode == 0
        assert run("pactl set-default-sink speaker").returncode == 0
        cls.log = os.path.join(TMP, "wake-backend.log")
        auth = vusk.AuthStandIn(SOURCE, JWT_SECRET)
        cls.addClassCleanup(auth.stop)
        backend = subprocess.Popen(["node", os.path.join(SOURCE, "devstack", "backend", "server.js")],
                                   env=dict(os.environ, AUTH_JWT_SECRET=JWT_SECRET, PORT="4000", BACKEND_LOG=cls.log,
                                            BACKEND_REPLY_HZ=str(REPLY_HZ), BACKEND_REPLY_MS="600"),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(stop_process, backend)

        def answers(url):
            try:
                http("GET", url)
                return True
            except urllib.error.HTTPError:
                return True
            except OSError:
                return False

        wait_until(lambda: answers(f"{BACKEND}/devstack/transcripts"), timeout=60, what="backend stand-in")
        auth.sign_up(EMAIL, PASSWORD, "wake")

    def clip_requests(self):
        with open(self.log) as f:
            return sum(1 for r in map(json.loads, f) if r["path"] == "/transcribe")

    def relay(self):
        connections = http("GET", f"{BACKEND}/realtime/stats")["connections"]
        return connections[-1] if connections else None

    def heard_reply_seconds(self, speaker):
        """Waits for three replies of the current relay connection to have been played out, then
        the seconds of the reply tone in what `speaker` recorded."""
        wait_until(lambda: self.relay()["replies"] >= 3, what="three replies sent")
        # A machine busy with other tests plays late and in pieces; silence is what must not pass.
        time.sleep(4)
        rate, samples = speaker.stop()
        # 100 ms windows: fine enough in frequency that the microphone's 440 Hz does not count.
        step = rate // 10
        loud = [i for i in range(0, len(samples) - step, step) if tone_level(samples[i:i + step], rate, REPLY_HZ) > 0.01]
        return len(loud) / 10

    def test_spoken_phrase_starts_a_conversation(self):
        app = App()
        try:
            vusk.submit_sign_in(app, EMAIL, PASSWORD)
            wait_until(lambda: (w := app_window(app.process.pid, "hud")) and w["mapped"], what="HUD after sign-in")
            app.eval("main", """
              window.seen = [];
              for (const name of ['wake', 'listening_started', 'listening_stopped', 'transcript_final', 'error'])
                await window.__VUSK_SHELL__.listen(name, (e) => window.seen.push([e.event, e.payload]));
            """)
            seen = lambda: app.read("main", "return window.seen")
            status, settings = app.invoke("main", "get_settings")
            self.assertEqual(status, "ok")
            # Voice wake is off until the user turns it on: no clip is recorded.
            time.sleep(3)
            self.assertEqual(self.clip_requests(), 0)

            self.assertEqual(app.invoke("main", "save_settings", {"settings": dict(settings, voiceWakeEnabled=True)}),
                             ("ok", None))
            # The stand-in's default answer names the clip's length and holds no phrase.
            wait_until(lambda: self.clip_requests() >= 1, timeout=60, what="a first clip")
            self.assertEqual(seen(), [])

            # A failing and a garbled answer each cost one attempt, silently; the third clip is heard.
            clips = self.clip_requests()
            speaker = Speaker("wake-reply")
            http("POST", f"{BACKEND}/devstack/transcripts", json.dumps([
                {"status": 500, "body": "hey zorvane"}, {"status": 200, "body": "\u0000{hey zorvane"},
                "Hey, Zorvane!"]).encode())
            # The stand-in takes an answer off its queue as the request comes in, just before the
            # program hears the phrase: the cool-down is measured from there.
            wait_until(lambda: http("GET", f"{BACKEND}/devstack/transcripts")["queued"] == 0, timeout=90,
                       interval=0.05, what="the phrase answered")
            heard = time.monotonic()
            clips_at_wake = self.clip_requests()
            self.assertGreaterEqual(clips_at_wake, clips + 3)
            wait_until(lambda: any(e[0] == "wake" for e in seen()), timeout=60, what="wake")
            wait_until(lambda: len(seen()) >= 2, what="listening_started")
            self.assertEqual(seen()[:2], [["wake", {"source": "voice"}], ["listening_started", {"mode": "conversation"}]])

            # The HUD turns into the globe, expanded, and streams the microphone to the relay.
            wait_until(lambda: app.read("hud", """
              const shell = document.getElementById('hud-shell');
              const globe = document.getElementById('hud-globe-container');
              return shell.classList.contains('is-voice-wake') && getComputedStyle(globe).opacity === '1';
            """), what="globe look")
            wait_until(lambda: (w := app_window(app.process.pid, "hud"))["width"] == 450 and w["height"] == 450,
                       what="expanded HUD")
            wait_until(lambda: (r := self.relay()) and r["open"] and r["uplinkFrames"] >= 20, timeout=60,
                       what="microphone chunks at the relay")
            frames = self.relay()["uplinkFrames"]
            wait_until(lambda: self.relay()["uplinkFrames"] >= frames + 10, what="chunks keep coming")
            self.assertGreater(self.relay()["lastFrameChars"], 1000)  # 100 ms of 16-bit audio, base64
            # No click on any page before it, and the start cue played first: the replies are heard.
            heard_s = self.heard_reply_seconds(speaker)
            print(f"first conversation: reply tone heard for {heard_s:.1f} s", flush=True)
            self.assertGreater(heard_s, 0.2, "the reply tone was heard")

            # The cool-down: no clip for 12 s after the wake (the next clip can start 16 s after it, and
            # its transcription comes 2 s later); then the listener carries on during the conversation.
            while time.monotonic() - heard < 12:
                self.assertEqual(self.clip_requests(), clips_at_wake)
                time.sleep(0.5)
            wait_until(lambda: self.clip_requests() > clips_at_wake, timeout=60, what="a clip after the cool-down")
            self.assertEqual([e[0] for e in seen()], ["wake", "listening_started"])

            self.assertEqual(app.invoke("hud", "hud_stop_recording"), ("ok", None))
            wait_until(lambda: seen()[-1][0] == "listening_stopped", what="conversation ended")
            wait_until(lambda: not self.relay()["open"], what="relay closed")

            # A dictation holds the one session; the phrase heard now announces a wake only.
            run("xdotool keydown ctrl+shift+period")
            wait_until(lambda: seen()[-1] == ["listening_started", {"mode": "push-to-talk"}], what="dictation")
            http("POST", f"{BACKEND}/devstack/transcripts", json.dumps(["hey zorvan, are you there?"]).encode())
            wait_until(lambda: seen()[-1][0] == "wake", timeout=60, what="wake during the dictation")
            time.sleep(2)
            self.assertEqual(seen()[-1], ["wake", {"source": "voice"}])
            relays = len(http("GET", f"{BACKEND}/realtime/stats")["connections"])
            run("xdotool keyup ctrl shift period")
            wait_until(lambda: seen()[-1][0] in ("transcript_final", "error"), timeout=60, what="dictation's end")
            self.assertEqual([e[0] for e in seen()[-3:]], ["wake", "listening_stopped", "transcript_final"])
            self.assertRegex(seen()[-1][1]["text"], r"^Dictation of \d+\.\d seconds\.$")
            self.assertEqual(len(http("GET", f"{BACKEND}/realtime/stats")["connections"]), relays)
            self.assertEqual(sum(1 for e in seen() if e == ["listening_started", {"mode": "conversation"}]), 1)

            # After the dictation's cues, the next conversation's replies are heard as well.
            speaker = Speaker("wake-reply-after-cues")
            http("POST", f"{BACKEND}/devstack/transcripts", json.dumps(["Hey, Zorvane!"]).encode())
            wait_until(lambda: seen()[-1] == ["listening_started", {"mode": "conversation"}], timeout=90,
                       what="the second conversation")
            wait_until(lambda: len(http("GET", f"{BACKEND}/realtime/stats")["connections"]) == relays + 1
                       and self.relay()["open"], what="the second relay connection")
            heard_s = self.heard_reply_seconds(speaker)
            print(f"after the cues: reply tone heard for {heard_s:.1f} s", flush=True)
            self.assertGreater(heard_s, 0.2, "the reply tone was heard after the cues")
            self.assertEqual(app.invoke("hud", "hud_stop_recording"), ("ok", None))
            wait_until(lambda: seen()[-1][0] == "listening_stopped", what="second conversation ended")
        finally:
            app.stop()


if __name__ == "__main__":
    unittest.main()
