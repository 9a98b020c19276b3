"""A real sign-in in the main window against the local sign-in stand-in: the native side learns of
it and shows the HUD, the HUD page sizes its window, and a restart restores the session."""

import os
import unittest

from vusk import App, AuthStandIn, app_window, submit_sign_in, wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def hud_geometry(app):
    w = app_window(app.process.pid, "hud")
    return w and w["mapped"] and (w["x"], w["y"], w["width"], w["height"])


class SignInAndHudTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.auth = AuthStandIn(SOURCE)
        cls.addClassCleanup(cls.auth.stop)
        cls.auth.sign_up("ada@example.com", "correct horse", "ada")

    def test_sign_in_shows_the_hud_and_survives_a_restart(self):
        app = App()
        try:
            self.assertFalse(hud_geometry(app), "nobody is signed in: the HUD stays hidden")
            submit_sign_in(app, "ada@example.com", "correct horse")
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
