"""The backend stand-in's scripted transcripts: answers set through the environment and through its
loopback-only control route, taken in order, then the default answer again."""

import json
import os
import subprocess
import time
import unittest
import urllib.error
import urllib.request

from vusk import cannot_run, wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BASE = "http://127.0.0.1:4000"
SERVER = os.path.join(SOURCE, "devstack", "backend", "server.js")


def wav(seconds, rate=16000):
    frames = int(seconds * rate)
    header = b"RIFF" + (36 + 2 * frames).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    header += (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + rate.to_bytes(4, "little")
    header += (2 * rate).to_bytes(4, "little") + (2).to_bytes(2, "little") + (16).to_bytes(2, "little")
    return header + b"data" + (2 * frames).to_bytes(4, "little") + b"\0" * (2 * frames)


def call(method, path, body=None, content_type="application/json", timeout=10):
    request = urllib.request.Request(BASE + path, data=body, method=method, headers={"Content-Type": content_type})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.status, reply.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def transcribe(seconds=2, timeout=10):
    return call("POST", "/transcribe", wav(seconds), "audio/wav", timeout)


class BackendScriptTest(unittest.TestCase):
    def setUp(self):
        self.backend = None

    def tearDown(self):
        if self.backend:
            self.backend.terminate()
            self.backend.wait(timeout=10)

    def up(self, **env):
        self.backend = subprocess.Popen(["node", SERVER], env=dict(os.environ, PORT="4000", **env),
                                        stdout=subprocess.DEVNULL)

        def ready():
            try:
                return call("GET", "/devstack/transcripts")[0] == 200
            except (urllib.error.URLError, ConnectionError):
                return self.backend.poll() is not None
        wait_until(ready, timeout=60, what="backend")

    def test_script_from_the_environment_then_the_default(self):
        self.up(BACKEND_TRANSCRIPTS=json.dumps(["Hey, Zorvane!", {"status": 503, "body": "busy"},
                                                {"status": 200, "body": "<html>"}, {"transcript": "мир 🎤"}]))
        self.assertEqual(transcribe(), (200, '{"transcript":"Hey, Zorvane!"}'))
        self.assertEqual(transcribe(), (503, "busy"))
        self.assertEqual(transcribe(), (200, "<html>"))
        self.assertEqual(json.loads(transcribe()[1]), {"transcript": "мир 🎤"})
        self.assertEqual(transcribe(1.5), (200, '{"transcript":"Dictation of 1.5 seconds."}'))
        self.assertEqual(json.loads(call("GET", "/devstack/transcripts")[1]), {"queued": 0, "served": 5})

    def test_control_route_appends_checks_and_drops(self):
        self.up(BACKEND_TRANSCRIPT="fixed")
        self.assertEqual(transcribe(), (200, '{"transcript":"fixed"}'))
        for bad in (b"{}", b"not json", b'[1]', b'[{"status": 99}]', b'[{"body": "x"}]', b'[{"delayMs": -1}]',
                    b'[{"transcript": 5}]', b'[null]'):
            status, _ = call("POST", "/devstack/transcripts", bad)
            self.assertEqual(status, 400, bad)
        self.assertEqual(call("POST", "/devstack/transcripts", b'["a", {"delayMs": 600}]'), (200, '{"queued":2}'))
        self.assertEqual(call("POST", "/devstack/transcripts", b'["c"]'), (200, '{"queued":3}'))
        self.assertEqual(transcribe(), (200, '{"transcript":"a"}'))
        started = time.monotonic()
        self.assertEqual(transcribe(), (200, '{"transcript":"fixed"}'))
        self.assertGreaterEqual(time.monotonic() - started, 0.5)
        # A client that gives up on a stalled answer does not disturb the next one.
        call("POST", "/devstack/transcripts", b'[{"delayMs": 3000}]')
        call("DELETE", "/devstack/transcripts")
        self.assertEqual(transcribe(), (200, '{"transcript":"fixed"}'))
        call("POST", "/devstack/transcripts", b'[{"delayMs": 2000}, "after"]')
        with self.assertRaises(OSError):
            transcribe(timeout=0.3)
        self.assertEqual(transcribe(), (200, '{"transcript":"after"}'))

    def test_bad_environment_script_stops_the_stand_in(self):
        process = subprocess.Popen(["node", SERVER], env=dict(os.environ, PORT="4000", BACKEND_TRANSCRIPTS="[1"),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        _, errors = process.communicate(timeout=20)
        self.assertNotEqual(process.returncode, 0)
        self.assertIn("BACKEND_TRANSCRIPTS", errors)

    def test_control_route_refuses_other_addresses(self):
        # Inside the test's own network namespace a second address can sit on the loopback device.
        if not os.environ.get("VUSK_NETNS") or subprocess.run(["ip", "addr", "add", "10.9.9.9/32", "dev", "lo"], capture_output=True).returncode != 0:
            cannot_run("no network namespace of our own")
        self.up(HOST="0.0.0.0")
        reply = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--interface", "10.9.9.9",
                                "-X", "POST", "--data", '["x"]', "http://10.9.9.9:4000/devstack/transcripts"],
                               capture_output=True, text=True, timeout=30)
        self.assertEqual(reply.stdout, "403")
        self.assertEqual(json.loads(call("GET", "/devstack/transcripts")[1])["queued"], 0)


if __name__ == "__main__":
    unittest.main()
