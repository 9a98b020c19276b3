"""The HUD page's realtime link in the real program against relays that misbehave on purpose
(tests/ui/page/hostile_relay.mjs): one that floods it with one-second replies as fast as the socket
drains, one that sends a single frame of 100 MB, one that sends its replies in real time, and one
that accepts the connection and never says a word; none of them answers a Close. However the relay behaves, the end of a conversation ends its
connection (the relay sees it closed), nothing is decoded or played after the end, and the next
conversation, with a well-behaved relay, is heard and carries the microphone up. Prints the relay's log and the resident memory of
the program's processes as it goes (bench/relay_end_bench.py measures them)."""

import json
import os
import secrets
import subprocess
import time
import unittest
import urllib.request

from vusk import TMP, App, AuthStandIn, VirtualMicrophone, submit_sign_in, wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
RELAY = "http://127.0.0.1:4010"
EMAIL, PASSWORD = "hostile@example.com", "correct horse"
MAX_QUEUED_S = 60
# Long enough for any sound close, however slow the machine; a connection the program cannot end
# stays open for good.
END_TIMEOUT_S = 30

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


class HostileRelayProcess:
    """tests/ui/page/hostile_relay.mjs on RELAY's port, its log in a file of its own."""

    def __init__(self):
        self.log_path = os.path.join(TMP, f"hostile-relay-{time.monotonic_ns()}.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(["node", os.path.join(SOURCE, "tests", "ui", "page", "hostile_relay.mjs"),
                                         RELAY.rsplit(":", 1)[1]], stdout=self.log, stderr=subprocess.STDOUT)
        wait_until(lambda: _answers(f"{RELAY}/stats"), timeout=30, what="hostile relay")

    # The relay answers on the event loop that also builds and sends its frames (one of 100 MB):
    # on a busy machine an answer can take a while.
    def mode(self, name):
        urllib.request.urlopen(urllib.request.Request(f"{RELAY}/mode/{name}", method="POST"), timeout=30).close()

    def stats(self):
        with urllib.request.urlopen(f"{RELAY}/stats", timeout=30) as answer:
            return json.loads(answer.read())

    def output(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


def process_kinds(pid):
    """The program `pid` and the processes below it, as {pid: kind}: "native" for the program
    itself, "web" and "network" for the web view's processes, "other" for anything else."""
    parents, names = {}, {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    stat = f.read()
                parents[int(name)] = int(stat.rsplit(")", 1)[1].split()[1])
                names[int(name)] = stat[stat.index("(") + 1:stat.rindex(")")]
            except OSError:
                pass
    kinds = {}
    for child in parents:
        up = child
        while up > 1 and up != pid:
            up = parents.get(up, 0)
        if up == pid:
            comm = names[child]
            kinds[child] = ("native" if child == pid else "web" if comm.startswith("WebKitWebProces")
                            else "network" if comm.startswith("WebKitNetworkP") else "other")
    return kinds


def resident_mb(pid):
    """Resident memory of the program `pid` and its web view's processes, in MB, per kind of process."""
    figures = {"native": 0, "web": 0, "network": 0, "other": 0}
    for child, kind in process_kinds(pid).items():
        try:
            with open(f"/proc/{child}/statm") as f:
                figures[kind] += int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except OSError:
            pass
    return {kind: round(value / 1e6) for kind, value in figures.items()}


def signed_in_app():
    """A fresh program, signed in, whose HUD page reaches the relay, with the reply watch installed."""
    app = App()
    try:
        # A program started before kept the session.
        if app.eval("main", "return !!document.getElementById('auth-email')"):
            submit_sign_in(app, EMAIL, PASSWORD)
        wait_until(lambda: app.eval("hud", "return document.getElementById('hud-hotkey').textContent"),
                   timeout=60, what="HUD set up")
        status, settings = app.invoke("main", "get_settings")
        assert status == "ok", settings
        assert app.invoke("main", "save_settings", {"settings": dict(settings, apiBaseUrl=RELAY)}) == ("ok", None)
        app.eval("hud", WATCH)
    except BaseException:
        app.stop()
        raise
    return app


def start_relay_and_user():
    """The hostile relay and the sign-in stand-in with the test's user; returns (relay, stop)."""
    auth = AuthStandIn(SOURCE, secrets.token_urlsafe(32))
    try:
        relay = HostileRelayProcess()
    except BaseException:
        auth.stop()
        raise

    def stop():
        relay.stop()
        auth.stop()

    auth.sign_up(EMAIL, PASSWORD, "hostile")
    return relay, stop


class HostileRelayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.microphone = VirtualMicrophone(seconds=600)
        cls.addClassCleanup(cls.microphone.stop)
        cls.relay, stop = start_relay_and_user()
        cls.addClassCleanup(stop)

    def test_the_end_of_a_conversation_ends_its_connection_and_the_next_one_is_heard(self):
        for mode in ("flood", "large", "deaf", "silent"):
            with self.subTest(mode=mode):
                self.relay.mode(mode)
                app = signed_in_app()
                try:
                    self.conversation_against(app, mode)
                finally:
                    # A program left running would take the next one's start over.
                    app.stop()

    def conversation_against(self, app, mode):
        before = len(self.relay.stats()["connections"])
        self.assertEqual(app.invoke("hud", "start_conversation_capture"), ("ok", None))
        wait_until(lambda: len(self.relay.stats()["connections"]) > before, timeout=30,
                   what=f"the {mode} relay's connection")
        # Shorter than the link's own time limit for a handshake, so that it is the end that ends it.
        seconds = 5 if mode == "silent" else 10
        time.sleep(seconds)
        print(f"{mode}, {seconds} s into the conversation: {resident_mb(app.process.pid)} MB resident", flush=True)
        self.assertEqual(app.invoke("hud", "hud_stop_recording"), ("ok", None))
        ended_at = time.time()
        # The page has heard the end once the voice look is gone.
        wait_until(lambda: not app.eval("hud", "return document.getElementById('hud-shell').classList"
                                               ".contains('is-voice-wake')"), timeout=10, what="the end at the page")
        at_end = app.read("hud", QUEUED)
        if mode in ("flood", "deaf"):
            # The checks below mean something only once the relay's replies have reached the page.
            self.assertGreater(at_end["count"], 0, f"no reply of the {mode} relay reached the page")
        self.assertEqual(at_end["playing"], 0, "nothing plays after the end")
        try:
            wait_until(lambda: self.relay.stats()["connections"][-1]["ended"], timeout=END_TIMEOUT_S,
                       what=f"the {mode} relay to see the connection end")
        finally:
            seen = self.relay.stats()["connections"][-1]
            end_seen = f"{seen['endedAt'] / 1000 - ended_at:+.1f} s from" if seen["endedAt"] else "never, by 30 s after"
            print(f"{mode}: {seen['bytes'] / 1e6:.1f} MB sent; the relay saw the connection end {end_seen} the end; "
                  f"program {resident_mb(app.process.pid)} MB resident", flush=True)
        after = app.read("hud", QUEUED)
        self.assertEqual(after["count"], at_end["count"], "nothing decoded after the end")
        self.assertLessEqual(after["ahead"], MAX_QUEUED_S)

        # The next conversation reaches a well-behaved relay and its reply is heard.
        self.relay.mode("normal")
        sessions = self.relay.stats()["sessions"]
        # The session slot is free once the last conversation's thread has seen its end.
        wait_until(lambda: app.invoke("hud", "start_conversation_capture") == ("ok", None), timeout=10,
                   what="the next conversation's start")
        wait_until(lambda: self.relay.stats()["sessions"] > sessions, timeout=30,
                   what="the next conversation's session request")
        wait_until(lambda: app.read("hud", QUEUED)["count"] > after["count"], timeout=30,
                   what="the next conversation's reply")
        wait_until(lambda: self.relay.stats()["connections"][-1]["uplink"] >= 3, timeout=30,
                   what="the next conversation's microphone at the relay")
        self.assertEqual(app.invoke("hud", "hud_stop_recording"), ("ok", None))
        wait_until(lambda: self.relay.stats()["connections"][-1]["ended"], timeout=END_TIMEOUT_S,
                   what="the normal relay to see the connection end")


def _answers(url):
    try:
        urllib.request.urlopen(url, timeout=2).close()
        return True
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
