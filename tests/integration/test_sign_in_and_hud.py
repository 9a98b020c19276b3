"""A real sign-in in the main window against the local sign-in stand-in: the native side learns of
it and shows the HUD, the HUD page sizes its window, and a restart restores the session."""

import json
import os
import subprocess
import tempfile
import unittest
import urllib.request

from vusk import App, app_window, wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
AUTH_URL = "http://127.0.0.1:54321"


def hud_geometry(app):
    w = app_window(app.process.pid, "hud")
    return w and w["mapped"] and (w["x"], w["y"], w["width"], w["height"])


class SignInAndHudTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = tempfile.mkdtemp()
        env = dict(os.environ, PORT="54321", AUTH_DATA_DIR=cls.data)
        cls.auth = subprocess.Popen(["node", os.path.join(SOURCE, "devstack", "auth", "server.js")], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def signup():
            body = json.dumps({"email": "ada@example.com", "password": "correct horse", "data": {"username": "ada"}})
            request = urllib.request.Request(f"{AUTH_URL}/auth/v1/signup", data=body.encode(), method="POST",
                                             headers={"Content-Type": "application/json",
                                                      "apikey": "devstack-publishable-key"})
            try:
                with urllib.request.urlopen(request, timeout=2) as answer:
                    return answer.status == 200
            except OSError:
                return False

        wait_until(signup, what="sign-in stand-in")

    @classmethod
    def tearDownClass(cls):
        cls.auth.terminate()
        cls.auth.wait(timeout=10)

    def test_sign_in_shows_the_hud_and_survives_a_restart(self):
        app = App()
        try:
            self.assertFalse(hud_geometry(app), "nobody is signed in: the HUD stays hidden")
            app.eval("main", """
              document.getElementById('auth-email').value = 'ada@example.com';
              document.getElementById('auth-password').value = 'correct horse';
              document.getElementById('auth-email').closest('form').requestSubmit();
            """)
            # Compact, at the bottom centre of the 1920 x 1080 screen, 10 px above its bottom.
            self.assertEqual(wait_until(lambda: hud_geometry(app), what="HUD shown"), (920, 1038, 80, 32))

            self.assertEqual(app.invoke("hud", "set_hud_mode", {"expanded": True}), ("ok", None))
            self.assertEqual(wait_until(lambda: (g := hud_geometry(app)) == (735, 620, 450, 450) and g,
                                        what="expanded HUD"), (735, 620, 450, 450))
            self.assertEqual(app.invoke("hud", "set_hud_mode", {"expanded": False}), ("ok", None))
            wait_until(lambda: hud_geometry(app) == (920, 1038, 80, 32), what="compact HUD")

            self.assertEqual(app.invoke("main", "set_authenticated", {"authenticated": "true"})[0], "error")
            self.assertTrue(hud_geometry(app), "a rejected call changes nothing")
            self.assertEqual(app.invoke("main", "set_authenticated", {"authenticated": False}), ("ok", None))
            wait_until(lambda: not hud_geometry(app), what="HUD hidden after sign-out")
            self.assertEqual(app.invoke("main", "set_authenticated", {"authenticated": True}), ("ok", None))
            wait_until(lambda: hud_geometry(app), what="HUD shown again")
            app.tray("quit")
            self.assertEqual(app.wait(), 0)
        finally:
            app.stop()

        # The stored session comes back without the sign-in card, and the native side learns of it.
        app = App()
        try:
            wait_until(lambda: hud_geometry(app), what="HUD after restart")
            self.assertTrue(app.eval("main", "return document.getElementById('auth-container').classList.contains('hidden')"))
        finally:
            app.stop()


if __name__ == "__main__":
    unittest.main()
