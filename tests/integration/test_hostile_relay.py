"""The HUD page's realtime link in the real program against a relay that floods it with one-second
replies and never answers the page's Close (tests/ui/page/hostile_relay.mjs): at most a minute of
replies is queued, and once the conversation has ended nothing more is decoded or played while the
relay goes on sending. Prints the queued seconds and the program's resident memory as it goes."""

import json
import os
import secrets
import subprocess
import unittest
import urllib.request

from vusk import App, AuthStandIn, VirtualMicrophone, submit_sign_in, wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
RELAY = "http://127.0.0.1:4010"
EMAIL, PASSWORD = "hostile@example.com", "correct horse"
MAX_QUEUED_S = 60

# The reply sources the HUD page starts from here on, and what of them is still to play.
WATCH = """
  window.replies = [];
  const start = AudioBufferSourceNode.prototype.start;
  const stop = AudioBufferSourceNode.prototype.stop;
  AudioBufferSourceNode.prototype.start = function (at = 0, ...rest) {
    if (this.buffer && this.buffer.sampleRate === 16000)
      window.replies.push({ node: this, at, duration: this.buffer.duration, stopped: false });
    return start.call(this, at, ...rest);
  };
  AudioBufferSourceNode.prototype.stop = function (...args) {
    const entry = window.replies.find((e) => e.node === this);
    if (entry) entry.stopped = true;
    return stop.apply(this, args);
  };
"""
QUEUED = """
  let ahead = 0, playing = 0;
  for (const e of window.replies) {
    const now = e.node.context.currentTime;
    if (e.stopped || e.node.context.state === 'closed') continue;
    ahead = Math.max(ahead, e.at + e.duration - now);
    if (e.at + e.duration > now) playing += 1;
  }
  return { count: window.replies.length, ahead, playing };
"""


def relay_stats():
    with urllib.request.urlopen(f"{RELAY}/stats", timeout=5) as answer:
        return json.loads(answer.read())


def resident_mb(pid):
    """Resident memory of `pid` and every process below it (the web view's processes), in MB."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    total = 0
    for child in parents:
        up = child
        while up > 1 and up != pid:
            up = parents.get(up, 0)
        if up == pid:
            try:
                with open(f"/proc/{child}/statm") as f:
                    total += int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
            except OSError:
                pass
    return round(total / 1e6)


class HostileRelayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.microphone = VirtualMicrophone(seconds=240)
        cls.addClassCleanup(cls.microphone.stop)
        auth = AuthStandIn(SOURCE, secrets.token_urlsafe(32))
        cls.addClassCleanup(auth.stop)
        relay = subprocess.Popen(["node", os.path.join(SOURCE, "tests", "ui", "page", "hostile_relay.mjs"), "4010"],
                                 stdout=subprocess.DEVNULL)

        def stop_relay():
            relay.terminate()
            relay.wait(timeout=10)

        cls.addClassCleanup(stop_relay)
        wait_until(lambda: _answers(f"{RELAY}/stats"), timeout=30, what="hostile relay")
        auth.sign_up(EMAIL, PASSWORD, "hostile")

    def test_flood_is_bounded_and_ends_with_the_conversation(self):
        app = App()
        self.addCleanup(app.stop)
        submit_sign_in(app, EMAIL, PASSWORD)
        wait_until(lambda: app.eval("hud", "return document.getElementById('hud-hotkey').textContent"), timeout=60,
                   what="HUD set up")
        status, settings = app.invoke("main", "get_settings")
        self.assertEqual(status, "ok")
        self.assertEqual(app.invoke("main", "save_settings", {"settings": dict(settings, apiBaseUrl=RELAY)}), ("ok", None))
        app.eval("hud", WATCH)
        print(f"before: program {resident_mb(app.process.pid)} MB resident", flush=True)

        self.assertEqual(app.invoke("hud", "start_conversation_capture"), ("ok", None))
        wait_until(lambda: (s := relay_stats()) and s[-1]["sent"] >= 1000, timeout=120, what="1,000 s of replies sent")
        flooded = app.eval("hud", QUEUED)
        print(f"after 1,000 frames: {flooded['ahead']:.1f} s queued, {flooded['count']} replies started, "
              f"program {resident_mb(app.process.pid)} MB resident", flush=True)
        # The bound means something only once the flood has reached the page and queued there.
        self.assertGreater(flooded["count"], 0, "no reply of the flood was started")
        self.assertGreater(flooded["ahead"], 0, "nothing of the flood is queued")
        self.assertLessEqual(flooded["ahead"], MAX_QUEUED_S)

        self.assertEqual(app.invoke("hud", "hud_stop_recording"), ("ok", None))
        wait_until(lambda: relay_stats()[-1]["closeSeen"], timeout=30, what="the Close at the relay")
        at_end = app.eval("hud", QUEUED)
        wait_until(lambda: (s := relay_stats()[-1])["sentAfterClose"] >= 400 or s["ended"], timeout=120,
                   what="frames after the Close")
        after = app.eval("hud", QUEUED)
        print(f"after the end and {relay_stats()[-1]['sentAfterClose']} frames more: {after['ahead']:.1f} s queued, "
              f"{after['count']} replies started ({at_end['count']} at the end), "
              f"program {resident_mb(app.process.pid)} MB resident", flush=True)
        self.assertEqual(after["count"], at_end["count"], "nothing decoded after the end")
        self.assertEqual(after["playing"], 0, "nothing plays after the end")


def _answers(url):
    try:
        urllib.request.urlopen(url, timeout=2).close()
        return True
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
