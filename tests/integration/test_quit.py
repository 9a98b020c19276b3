"""Quit from the tray, over and over, while the program is idle, recording or transcribing, or end
it with SIGTERM while it records: every time the process ends with 0 and says nothing on stderr,
although its detached threads still run, and it never leaves the audio system's shared state
locked for other programs."""

import os
import random
import sys
import time
import unittest

from vusk import TMP, App, Backend, VirtualMicrophone, jack_client_opens, run, wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# Each round starts the whole program; a longer run by hand: VUSK_QUIT_ROUNDS=200.
ROUNDS = int(os.environ.get("VUSK_QUIT_ROUNDS", "20"))


class QuitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.mic = VirtualMicrophone()
        cls.backend = Backend(SOURCE, "quit test", os.path.join(TMP, "backend.log"))

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()
        cls.mic.stop()

    def quit_once(self, moment, rng):
        app = App(pages=("main",))
        try:
            for command, args in (("set_session_secret", {"secret": "user-1"}), ("set_access_token", {"token": "t"}),
                                  ("set_authenticated", {"authenticated": True})):
                self.assertEqual(app.invoke("main", command, args), ("ok", None))
            if moment != "idle":
                app.eval("main", "window.started = false; await window.__VUSK_SHELL__.listen("
                                 "'listening_started', () => { window.started = true; });")
                run("xdotool keydown ctrl+shift+period")
                wait_until(lambda: app.eval("main", "return window.started"), what="listening_started")
                time.sleep(rng.uniform(0, 1.2))
                if moment == "transcribing":
                    run("xdotool keyup period ctrl shift")
                    time.sleep(rng.uniform(0, 0.3))
            else:
                # The follow thread looks every 250 ms: quit at any point of its period.
                time.sleep(rng.uniform(0, 0.5))
            if moment == "terminated":
                app.process.terminate()
            else:
                self.assertEqual(app.tray("quit"), {"ok": True})
            code = app.wait(timeout=30)
            output = app.output()
        finally:
            run("xdotool keyup period ctrl shift")
            app.stop()
        return code, output

    def test_quit_in_every_state_ends_cleanly(self):
        rng = random.Random(int(os.environ.get("VUSK_QUIT_SEED", "7")))
        # A recording begins with a scan of the audio devices, so quits land inside one too.
        moments = ("idle", "recording", "transcribing", "terminated")
        failures = []
        for round_ in range(ROUNDS):
            moment = moments[round_ % len(moments)]
            code, output = self.quit_once(moment, rng)
            noise = [line for line in output.splitlines() if "CRITICAL" in line or "WARNING" in line]
            jack = jack_client_opens()
            if code != 0 or noise or not jack:
                failures.append((round_, moment, code, noise[:3], "" if jack else "JACK left locked"))
                if not jack:
                    break  # every later start would wait on the lock
            print(f"quit {round_ + 1}/{ROUNDS} ({moment}): exit {code}", file=sys.stderr, flush=True)
        self.assertEqual(failures, [], f"{len(failures)} of {ROUNDS} quits failed")


if __name__ == "__main__":
    unittest.main()
