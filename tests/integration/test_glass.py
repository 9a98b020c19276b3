"""The glass as the screen shows it: every kind of glass element in the main window and the HUD
blurs a crisp pattern laid right behind it, and the HUD's hint, bar and globe stay readable over a
plain white window and a plain black one."""

import contextlib
import json
import os
import statistics
import subprocess
import time
import unittest

from vusk import (App, AuthStandIn, ScreenGrabber, UserDesktop, app_window, run, submit_sign_in, wait_until,
                  write_history_file, write_png)

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SHOTS = os.environ.get("VUSK_GLASS_SHOTS")
EMAIL, PASSWORD = "lin@example.com", "frosted pane"
EXPANDED = (735, 620, 450, 450)

# Lays black and white stripes 4 px wide right behind the element: as its previous sibling (before
# a switch's check box, whose track the next-sibling rule finds), positioned over its box, so that
# the element's backdrop holds them whatever stacking context it lies in. The element's own content
# (text, icons, the globe's layers, the bar's line) is hidden, and its motion stopped, so that what
# is read inside its box is the glass alone. So is its fill, which is the same with its backdrop and
# without, and in the HUD all but opaque. Its backdrop starts off.
PROBE = """
  const el = document.querySelector(SELECTOR);
  el.classList.add('glass-probe', 'no-backdrop');
  let style = document.getElementById('glass-probe-style');
  if (!style) {
    style = document.createElement('style');
    style.id = 'glass-probe-style';
    style.textContent = `.glass-probe { color: transparent !important; text-shadow: none !important;
        background: transparent !important; animation: none !important; transition: none !important;
        opacity: 1 !important; }
      .glass-probe *, .glass-probe::before, .glass-probe::after { visibility: hidden !important; }
      .glass-probe.no-backdrop { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }`;
    document.head.append(style);
  }
  const stripes = document.createElement('div');
  stripes.id = 'glass-probe-stripes';
  stripes.style.cssText = 'position:absolute;left:0;top:0;pointer-events:none;' +
    'background:repeating-linear-gradient(90deg,#fff 0 4px,#000 4px 8px)';
  const anchor = el.previousElementSibling?.matches('input[type=checkbox]') ? el.previousElementSibling : el;
  anchor.before(stripes);
  return true;
"""

# Lays the stripes over the probed element's box again (a page that ends its entrance animation
# changes the stripes' containing block, and a late font moves the element) and returns the box.
ALIGN = """
  const el = document.querySelector('.glass-probe');
  const stripes = document.getElementById('glass-probe-stripes');
  const box = el.getBoundingClientRect();
  for (let i = 0; i < 3; i++) {
    const at = stripes.getBoundingClientRect();
    stripes.style.left = `${parseFloat(stripes.style.left) + box.left - at.left}px`;
    stripes.style.top = `${parseFloat(stripes.style.top) + box.top - at.top}px`;
    stripes.style.width = `${box.width}px`;
    stripes.style.height = `${box.height}px`;
  }
  return [box.left, box.top, box.width, box.height].map(Math.round);
"""

# Hides (ON true) or shows the element's content: its text, its children and its drawn line.
QUIET = """
  let style = document.getElementById('glass-quiet-style');
  if (!style) {
    style = document.createElement('style');
    style.id = 'glass-quiet-style';
    style.textContent = `.glass-quiet { color: transparent !important; text-shadow: none !important; }
      .glass-quiet *, .glass-quiet::before, .glass-quiet::after { visibility: hidden !important; }`;
    document.head.append(style);
  }
  document.querySelector(SELECTOR).classList.toggle('glass-quiet', ON);
"""

BOX = """
  const box = document.querySelector(SELECTOR).getBoundingClientRect();
  return [box.left, box.top, box.width, box.height].map(Math.round);
"""

UNPROBE = """
  document.getElementById('glass-probe-stripes')?.remove();
  document.querySelectorAll('.glass-probe').forEach((el) => el.classList.remove('glass-probe', 'no-backdrop'));
"""


def stripe_contrast(rows):
    """How much of the stripes shows: the mean difference, in the channel that differs most, between
    pixels half a period apart."""
    return statistics.mean(max(abs(row[4 * x + c] - row[4 * (x + 4) + c]) for c in range(3))
                           for row in rows for x in range(len(row) // 4 - 4))


def luminance(pixel):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    b, g, r = pixel[:3]
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)


def shoot(name, grabber, x, y, width, height):
    """Keeps a screen grab for a person to look at when VUSK_GLASS_SHOTS names a folder."""
    if SHOTS:
        write_png(os.path.join(SHOTS, name + ".png"), width, height, grabber.grab(x, y, width, height))


class GlassCase(unittest.TestCase):
    def setUp(self):
        self.grabber = ScreenGrabber()
        self.addCleanup(self.grabber.close)
        run("xdotool mousemove 5 5")

    def settled(self, app, window, reading, what):
        """A reading of the screen once the page's animations have ended and two readings agree (a
        busy machine draws a change a few frames late)."""
        def steady():
            app.animations_ended(window)
            first = reading()
            time.sleep(0.3)
            second = reading()
            return abs(first - second) <= 0.02 * max(first, second) + 1 and (second,)
        return wait_until(steady, what=f"{what} drawn")[0]

    def assert_blurs(self, app, window, kinds):
        """For each (name, selector) the stripes behind the element keep at most a third, inside the
        middle of its box, of the contrast they show through the same element with no backdrop (and
        no fill, in both readings)."""
        place = app_window(app.process.pid, window)
        seen = {}
        for name, selector in kinds:
            with self.subTest(name):
                app.eval(window, UNPROBE)
                app.animations_ended(window)
                app.eval(window, PROBE.replace("SELECTOR", json.dumps(selector)))
                width, height = app.eval(window, ALIGN)[2:]
                self.assertTrue(width >= 12 and height >= 12, f"{name} laid out: {width} x {height}")

                def contrast():
                    left, top, width, height = app.read(window, ALIGN)
                    # The middle of the box, clear of the rounded corners and the inner highlights.
                    dx, dy = max(4, width // 4), max(3, height // 4)
                    return stripe_contrast(self.grabber.grab(place["x"] + left + dx, place["y"] + top + dy,
                                                             width - 2 * dx, height - 2 * dy))

                wait_until(lambda: contrast() > 60, what=f"the stripes seen through {name}")
                sharp = self.settled(app, window, contrast, name)
                app.eval(window, f"document.querySelector({json.dumps(selector)}).classList.remove('no-backdrop')")
                # The backdrop is drawn a few frames later on a busy machine: give it time, then
                # judge a settled reading, drawn or not.
                with contextlib.suppress(AssertionError):
                    wait_until(lambda: contrast() <= sharp / 3, timeout=10)
                blurred = self.settled(app, window, contrast, name)
                seen[name] = (round(blurred), round(sharp))
                self.assertLessEqual(blurred, sharp / 3, f"{name}: stripe contrast with its backdrop vs without")
                app.eval(window, UNPROBE)
        print(f"stripe contrast (through the glass, without its backdrop): {seen}")


def setUpModule():
    auth = AuthStandIn(SOURCE)
    unittest.addModuleCleanup(auth.stop)
    user = auth.sign_up(EMAIL, PASSWORD, "lin")
    write_history_file(user["id"], 2, time.strftime("%Y-%m-%dT%H:%M:%S.000+00:00", time.gmtime()))


def signed_in(app):
    """Signs in through the card, or finds the session a test before stored."""
    if app.eval("main", "return !document.getElementById('auth-container').classList.contains('hidden')"):
        submit_sign_in(app, EMAIL, PASSWORD)
    wait_until(lambda: app.eval("main", "return document.getElementById('auth-container').classList.contains('hidden')"),
               what="the sign-in card gone")


class MainWindowGlassTest(GlassCase):
    def test_every_kind_of_glass_in_the_main_window_blurs_what_lies_behind_it(self):
        app = App()
        self.addCleanup(app.stop)
        signed_in(app)
        if SHOTS:
            main = app_window(app.process.pid, "main")
            app.animations_ended("main")
            time.sleep(2)
            shoot("workspace", self.grabber, main["x"], main["y"], main["width"], main["height"])
        self.assert_blurs(app, "main", [
            ("a card", "#page-shortcuts .workspace-card"),
            ("a switch track", "#voice-wake-enabled + .switch-track"),
        ])

        app.eval("main", "document.querySelector(\"[data-nav='history']\").click()")
        wait_until(lambda: app.eval("main", "return document.querySelectorAll('#history-list .history-item').length === 2"),
                   what="the entries listed")
        app.eval("main", "document.getElementById('timeframe-menu').classList.remove('hidden')")
        self.assert_blurs(app, "main", [
            ("a copy button", "#history-list .history-copy"),
            ("the timeframe menu", "#timeframe-menu"),
        ])
        app.eval("main", "document.getElementById('timeframe-menu').classList.add('hidden')")
        app.eval("main", "document.getElementById('btn-history-clear').click()")
        wait_until(lambda: app.eval("main", "return !!document.querySelector('#modal-container [role=dialog]')"),
                   what="the clear dialog")
        self.assert_blurs(app, "main", [("the clear dialog", "#modal-container [role=dialog]")])


def signed_in_hud(app):
    """Signed in, the HUD set up and the main window closed: nothing lies under the HUD but what the
    test puts there."""
    signed_in(app)
    wait_until(lambda: (w := app_window(app.process.pid, "hud")) and w["mapped"], what="the HUD shown")
    wait_until(lambda: app.eval("hud", "return document.getElementById('hud-hotkey').textContent"), what="HUD set up")
    app.close_window("main")
    wait_until(lambda: not app_window(app.process.pid, "main")["mapped"], what="main window hidden")


def grown_hud(app, classes):
    """The grown HUD with the shell's looks `classes` on, the pointer away from it."""
    app.eval("hud", f"""
      const shell = document.getElementById('hud-shell');
      shell.classList.remove('show-hint', 'is-expanded', 'is-recording', 'is-manual-controls', 'is-voice-wake',
                             'menu-open', 'globe-moving');
      document.getElementById('hud-bar').classList.remove('is-expanded', 'is-recording');
      for (const name of {json.dumps(classes)}) {{
        shell.classList.add(name);
        if (name === 'is-expanded' || name === 'is-recording') document.getElementById('hud-bar').classList.add(name);
      }}""")
    if app.invoke("hud", "set_hud_mode", {"expanded": True}) != ("ok", None):
        raise AssertionError("set_hud_mode refused")
    wait_until(lambda: (w := app_window(app.process.pid, "hud")) and w["mapped"]
               and (w["x"], w["y"], w["width"], w["height"]) == EXPANDED, what="the HUD grown and shown")
    app.animations_ended("hud")


class HudGlassTest(GlassCase):
    def test_every_kind_of_glass_in_the_hud_blurs_what_lies_behind_it(self):
        app = App()
        self.addCleanup(app.stop)
        signed_in_hud(app)
        for classes, kinds in (
            (["show-hint"], [("the hint", "#hud-hint"), ("the bar", "#hud-bar")]),
            (["is-expanded", "is-recording", "is-manual-controls"],
             [("the caret", "#btn-open-main"), ("the cancel button", "#btn-hud-head"),
              ("the stop button", "#btn-stop-recording")]),
            (["is-expanded", "menu-open"], [("the menu", "#hud-menu")]),
            (["is-voice-wake"], [("the globe", ".glass-globe")]),
        ):
            grown_hud(app, classes)
            self.assert_blurs(app, "hud", kinds)

    def test_the_hint_the_bar_and_the_globe_read_over_white_and_black_windows(self):
        # The HUD's window is see-through and its backdrop filters see only its own page, never the
        # window below it: only the elements' own fill and shadows keep their content readable over
        # a bright window. A plain window lies under the HUD, under a compositing window manager as
        # users have it. The content is light: its contrast is read at its brightest point inside the
        # middle of the element's box, the pixel as drawn against the same pixel with the content
        # hidden (the text's dark shadow, darker than the fill, does not count as its contrast).
        desktop = UserDesktop()
        self.addCleanup(desktop.stop)
        app = App()
        self.addCleanup(app.stop)
        signed_in_hud(app)
        seen = {}
        for colour in ("white", "black"):
            under = subprocess.Popen(["xterm", "-bg", colour, "-fg", colour, "-geometry", "120x60+700+500",
                                      "-e", "sleep", "600"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda under=under: under.poll() is None and (under.terminate(), under.wait(timeout=10)))
            plain = b"\xff\xff\xff" if colour == "white" else b"\0\0\0"
            wait_until(lambda: self.grabber.grab(740, 625, 1, 1)[0][:3] == plain, what=f"the {colour} window")
            for classes, name, selector in (
                (["show-hint"], "the hint", "#hud-hint"),
                (["show-hint"], "the bar", "#hud-bar"),
                (["is-voice-wake"], "the globe", ".glass-globe"),
            ):
                with self.subTest(f"{name} over {colour}"):
                    grown_hud(app, classes)
                    place = app_window(app.process.pid, "hud")
                    # The globe stands still out of its motion; its glow is read at the height of its
                    # pulse (the Part's own layers reach 4.3:1 at its lowest, even over a black fill).
                    app.eval("hud", "for (const a of document.querySelector('.globe-glow').getAnimations())"
                                    " { a.pause(); a.currentTime = 3000 - 1; }")

                    def middle(quiet):
                        app.eval("hud", QUIET.replace("SELECTOR", json.dumps(selector)).replace("ON", json.dumps(quiet)))
                        app.animations_ended("hud")
                        left, top, width, height = app.eval("hud", BOX.replace("SELECTOR", json.dumps(selector)))
                        dx, dy = max(4, width // 8), max(3, height // 8)
                        rows = self.grabber.grab(place["x"] + left + dx, place["y"] + top + dy,
                                                 width - 2 * dx, height - 2 * dy)
                        return [luminance(row[4 * x:4 * x + 3]) for row in rows for x in range(len(row) // 4)]

                    def contrast():
                        behind, drawn = middle(True), middle(False)
                        return max((a + 0.05) / (b + 0.05) for a, b in zip(drawn, behind))

                    ratio = self.settled(app, "hud", contrast, name)
                    seen[f"{name} over {colour}"] = round(ratio, 2)
                    if name == "the hint":
                        top = app.eval("hud", "return Math.round(document.getElementById('hud-hint').getBoundingClientRect().top)")
                        shoot(f"hud-over-{colour}", self.grabber, place["x"], place["y"] + top - 20, 450, 450 - top + 20)
                    self.assertGreaterEqual(ratio, 4.5, f"{name}'s content to its own background over {colour}")
            under.terminate()
            under.wait(timeout=10)
        print(f"content to background: {seen}")


if __name__ == "__main__":
    unittest.main()
