"""A real sign-in in the main window against the local sign-in stand-in: the native side learns of
it and shows the HUD, the HUD page sizes its window, and a restart restores the session. The
sign-in card's glass, as the screen shows it, blurs what lies behind it."""

import os
import statistics
import time
import unittest

from vusk import App, AuthStandIn, ScreenGrabber, app_window, submit_sign_in, wait_until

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

    def test_glass_of_the_sign_in_card_blurs_what_lies_behind_it(self):
        # Black and white stripes 4 px wide in the page's background, behind the sign-in layer and
        # its card (both with a backdrop blur): through blurred glass they are an even grey.
        # WebKit draws a backdrop filter only when it composites, which the program has it do for
        # this page.
        app = App()
        self.addCleanup(app.stop)
        wait_until(lambda: app.eval("main", "return !document.getElementById('auth-container').classList.contains('hidden')"),
                   what="the sign-in card")
        grabber = ScreenGrabber()
        self.addCleanup(grabber.close)
        main = app_window(app.process.pid, "main")

        def card_band():
            """The green of a band in the card's top padding, above its heading: rows of pixels."""
            left, top, width = app.eval("main", """
              const r = document.querySelector('#auth-container > *').getBoundingClientRect();
              return [Math.round(r.left), Math.round(r.top), Math.round(r.width)];
            """)
            return [row[1::4] for row in grabber.grab(main["x"] + left + 40, main["y"] + top + 6, width - 80, 12)]

        def band_mean():
            return statistics.mean(statistics.mean(row) for row in card_band())

        # The window is white until the page's first frame; the card is dark once it has faded in,
        # which a busy machine draws slowly: the page's animations that end have ended, and its band
        # must hold still, before it is the reference.
        app.animations_ended("main")

        def settled_band():
            first = band_mean()
            time.sleep(0.5)
            second = band_mean()
            return second < 100 and abs(second - first) < 1.5 and second

        try:
            plain = wait_until(settled_band, what="the card drawn")
        except AssertionError as e:
            raise AssertionError(f"{e}: the card's band has the mean green {band_mean():.0f}") from None
        app.eval("main", """
          const stripes = document.createElement('div');
          stripes.style = 'position:absolute;inset:0;background:repeating-linear-gradient(90deg,#fff 0 4px,#000 4px 8px)';
          document.querySelector('.hero-bg-container').append(stripes);
        """)

        def seen():
            rows = card_band()
            return {"brighter by": statistics.mean(statistics.mean(row) for row in rows) - plain,
                    "stripe contrast": statistics.median(max(row) - min(row) for row in rows)}

        # Unblurred, the stripes show through the two layers' dark fills with a contrast of about 75.
        try:
            wait_until(lambda: (s := seen())["brighter by"] > 10 and s["stripe contrast"] < 20, timeout=20,
                       what="the stripes behind the card blurred to grey")
        except AssertionError as e:
            raise AssertionError(f"{e}: {seen()}") from None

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
