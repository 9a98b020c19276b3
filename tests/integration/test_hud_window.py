"""The HUD window as the native side places and shows it, read back from the X server: showing it
leaves the keyboard focus alone, a placement made while it is hidden holds when it is shown, at
whole-number scales it lands on the exact physical pixel, a grown window never shows the page's
frame of the old size, and what the page stops drawing over a see-through part is gone from it."""

import contextlib
import os
import re
import signal
import subprocess
import threading
import time
import unittest

from vusk import App, AuthStandIn, ScreenGrabber, UserDesktop, app_window, run, submit_sign_in, wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
COMPACT = (920, 1038, 80, 32)
EXPANDED = (735, 620, 450, 450)


def hud_geometry(app):
    w = app_window(app.process.pid, "hud")
    return w and w["mapped"] and (w["x"], w["y"], w["width"], w["height"])


def focused_toplevel():
    """The top-level X window that holds the keyboard focus (GTK gives it to a child window)."""
    wid = int(run("xdotool getwindowfocus").stdout.strip() or "0")
    while wid:
        tree = run(f"xwininfo -tree -id {wid}").stdout
        root = int(re.search(r"Root window id: (0x[0-9a-f]+)", tree).group(1), 16)
        parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1), 16)
        if parent == root:
            return wid
        wid = parent
    return 0


def parent_window(wid):
    return int(re.search(r"Parent window id: (0x[0-9a-f]+)", run(f"xwininfo -tree -id {wid}").stdout).group(1), 16)


def sign_in(app):
    for command, args in (("set_session_secret", {"secret": "user-1"}), ("set_authenticated", {"authenticated": True})):
        assert app.invoke("main", command, args) == ("ok", None)


class HudWindowTest(unittest.TestCase):
    def setUp(self):
        self.app = App()

    def tearDown(self):
        self.app.stop()

    def test_showing_the_hud_leaves_the_focus_alone(self):
        app = self.app
        main = wait_until(lambda: app_window(app.process.pid, "main"), what="main window")
        wait_until(lambda: focused_toplevel() == int(main["id"]), what="main focused at start")
        sign_in(app)
        wait_until(lambda: hud_geometry(app), what="HUD shown")
        self.assertEqual(app.invoke("main", "save_settings", {"settings": app.invoke("main", "get_settings")[1]})[0], "ok")
        run("xdotool sync")
        self.assertEqual(focused_toplevel(), int(main["id"]), "the main window keeps the focus")

    def test_a_placement_made_while_hidden_holds_when_shown(self):
        app = self.app
        sign_in(app)
        self.assertEqual(wait_until(lambda: hud_geometry(app), what="HUD shown"), (920, 1038, 80, 32))
        self.assertEqual(app.invoke("hud", "set_hud_mode", {"expanded": True}), ("ok", None))
        wait_until(lambda: hud_geometry(app) == (735, 620, 450, 450), what="expanded HUD")
        self.assertEqual(app.invoke("main", "set_authenticated", {"authenticated": False}), ("ok", None))
        wait_until(lambda: not hud_geometry(app), what="HUD hidden")
        self.assertEqual(app.invoke("hud", "set_hud_mode", {"expanded": False}), ("ok", None))
        app.tray("show")
        self.assertEqual(wait_until(lambda: hud_geometry(app), what="HUD shown again"), (920, 1038, 80, 32))

    def test_a_resize_just_before_a_hide_reaches_the_hidden_window(self):
        # A sign-in (or a save with the overlay on) shows the HUD and places it compact; the page
        # asks for the expanded form at once and a save with the overlay off hides it straight
        # after, with no pause between: the hidden window must have the expanded size and place.
        app = self.app
        settings = app.invoke("main", "get_settings")[1]

        def save(**changes):
            self.assertEqual(app.invoke("main", "save_settings", {"settings": dict(settings, **changes)})[0], "ok")

        sign_in(app)
        try:
            for attempt in range(20):
                save(overlayEnabled=True)
                self.assertEqual(app.invoke("hud", "set_hud_mode", {"expanded": True}), ("ok", None))
                save(overlayEnabled=False)
                wait_until(lambda: (w := app_window(app.process.pid, "hud")) and not w["mapped"]
                           and (w["x"], w["y"], w["width"], w["height"]) == EXPANDED,
                           timeout=5, what=f"hidden HUD at the expanded place and size, attempt {attempt + 1}")
            app.tray("show")
            self.assertEqual(wait_until(lambda: hud_geometry(app), what="HUD shown again"), EXPANDED)
        finally:
            save()  # the settings file outlives the program, and later tests expect the overlay on


@contextlib.contextmanager
def own_display(size, scale):
    """Runs the block against an X server of its own of the given size, with GDK at that scale."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-noreset", "-screen", "0", f"{size}x24",
                             "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = f.readline().strip()
    saved = {key: os.environ.get(key) for key in ("DISPLAY", "GDK_SCALE")}
    os.environ.update(DISPLAY=f":{display}", GDK_SCALE=str(scale))
    try:
        yield
    finally:
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        xvfb.terminate()
        xvfb.wait(timeout=10)


class ScaledHudTest(unittest.TestCase):
    def test_whole_number_scales_place_the_exact_pixel(self):
        # Compact 80 x 32 with a margin of 10, times the scale s: x = (width - 80 s) / 2 and
        # y = height - 42 s, odd here, so not a whole number of logical pixels. (GDK reports a
        # monitor's size in whole logical pixels, so the screens are whole multiples of the scale.)
        for size, scale, expected in (("1366x768", 2, (603, 684, 160, 64)), ("1365x768", 3, (562, 642, 240, 96))):
            with self.subTest(scale=scale), own_display(size, scale):
                app = App()
                try:
                    sign_in(app)
                    self.assertEqual(wait_until(lambda: (g := hud_geometry(app)) and g[2] == expected[2] and g,
                                                what="HUD shown"), expected)
                finally:
                    app.stop()


def lit_box(rows, background=b"\0\0\0\0", threshold=40):
    """The bounding box (left, top, right, bottom) of the pixels that differ from the `background`
    pixel by more than `threshold` in a colour, or None. Without a compositing manager a
    transparent pixel of the HUD shows as black; with one, as the root window's colour."""
    box = None
    plain = background * (len(rows[0]) // 4) if rows else b""
    for y, row in enumerate(rows):
        if row == plain:
            continue
        xs = [x for x in range(len(row) // 4)
              if max(abs(row[4 * x + c] - background[c]) for c in range(3)) > threshold]
        if not xs:
            continue
        box = (xs[0], y, xs[-1], y) if box is None else (min(box[0], xs[0]), box[1], max(box[2], xs[-1]), y)
    return box


def signed_in_hud(test, app):
    """Signs in through the card (or finds the stored session) and waits for the HUD page to be set
    up, with the main window closed, so that nothing is behind the HUD but the root window."""
    run("xdotool mousemove 100 100")
    if app.eval("main", "return !document.getElementById('auth-container').classList.contains('hidden')"):
        submit_sign_in(app, "ada@example.com", "correct horse")
    test.assertEqual(wait_until(lambda: hud_geometry(app), what="HUD shown"), COMPACT)
    wait_until(lambda: app.eval("hud", "return document.getElementById('hud-hotkey').textContent"), what="HUD set up")
    app.close_window("main")
    wait_until(lambda: not app_window(app.process.pid, "main")["mapped"], what="main window hidden")


def grow_and_shrink(app, grabber, background, attempt):
    """Grows the HUD by pointing at its bar and shrinks it by pointing away, reading the screen where
    the expanded HUD goes frame by frame meanwhile; returns the frames."""
    frames, stop = [], threading.Event()

    def capture():
        while not stop.is_set():
            rows = grabber.grab(*EXPANDED)
            if not frames or rows != frames[-1]:
                frames.append(rows)
            time.sleep(0.002)

    capturing = threading.Thread(target=capture)
    capturing.start()
    try:
        run("xdotool mousemove 960 1063")  # onto the compact bar
        # The new look: the hint above the bar, well above where the compact window ends.
        wait_until(lambda: any((box := lit_box(rows, background)) and box[1] < 418 for rows in frames[-2:]),
                   what=f"the armed look, attempt {attempt + 1}")
        run("xdotool mousemove 100 100")
        wait_until(lambda: (g := hud_geometry(app)) and g[2:] == COMPACT[2:], what="compact again")
        time.sleep(0.1)
    finally:
        stop.set()
        capturing.join()
    return frames


class SignedInHudTest(unittest.TestCase):
    """The HUD page with a signed-in user, whose looks it draws. (Named to run last: the session it
    stores would sign in the later programs of this file.)"""

    @classmethod
    def setUpClass(cls):
        cls.auth = AuthStandIn(SOURCE)
        cls.addClassCleanup(cls.auth.stop)
        cls.auth.sign_up("ada@example.com", "correct horse", "ada")

    def test_a_grown_window_shows_the_new_look_from_its_first_frame(self):
        # Until the page has drawn for the new size the old look may stay where it was, but the
        # page's 80 x 32 frame must never show in the grown window's top-left corner (the middle
        # of the screen).
        app = App()
        self.addCleanup(app.stop)
        signed_in_hud(self, app)
        grabber = ScreenGrabber()
        self.addCleanup(grabber.close)
        background = grabber.grab(100, 100, 1, 1)[0]
        for attempt in range(3):
            frames = grow_and_shrink(app, grabber, background, attempt)
            corner = [box for box in (lit_box([row[:4 * 80] for row in rows[:32]], background) for rows in frames) if box]
            self.assertEqual(corner, [], f"the old frame in the grown window's corner, attempt {attempt + 1}")

    def test_under_a_window_manager_the_compact_hud_comes_back_to_its_place(self):
        # On a desktop as users have it (openbox and xcompmgr) the window manager carries out each
        # request on its own and holds a window that cannot be resized to the size in its hints:
        # a shrink that moved the grown window first came back 3 pixels above the compact place.
        desktop = UserDesktop()
        self.addCleanup(desktop.stop)
        app = App()
        self.addCleanup(app.stop)
        signed_in_hud(self, app)
        grabber = ScreenGrabber()
        self.addCleanup(grabber.close)
        background = grabber.grab(100, 100, 1, 1)[0]
        for attempt in range(5):
            grow_and_shrink(app, grabber, background, attempt)
            self.assertEqual(hud_geometry(app), COMPACT, f"the compact HUD's place, attempt {attempt + 1}")

    def test_a_busy_window_manager_grows_and_shrinks_the_hud_in_one_step(self):
        # A window manager that reads its events in a batch (a busy one) takes only the latest of
        # several changes to a window's size hints. The widened hints that let a window the user
        # cannot resize take its new size were then passed over for the narrowed ones GTK sets
        # next, the request was held to the old size, and the window was carried out in steps:
        # the compact size at the grown place, the grown size at the compact place, the compact
        # size pushed up from the screen's edge. openbox is stopped while the HUD asks for each
        # size, so that it reads everything at once, and every place and size its frame takes is
        # read from the X server's events.
        desktop = UserDesktop()
        self.addCleanup(desktop.stop)
        window_manager = desktop.processes[0]
        app = App()
        self.addCleanup(app.stop)
        signed_in_hud(self, app)
        frame = parent_window(int(app_window(app.process.pid, "hud")["id"]))
        events = subprocess.Popen(["stdbuf", "-oL", "xev", "-id", hex(frame), "-event", "structure",
                                   "-event", "substructure"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(events.wait)
        self.addCleanup(events.kill)
        time.sleep(0.3)  # xev has selected its events

        def while_stopped(pointer, look_expanded, geometry):
            window_manager.send_signal(signal.SIGSTOP)
            try:
                run(f"xdotool mousemove {pointer}")
                wait_until(lambda: app.eval("hud", "return document.getElementById('hud-shell')"
                                                   ".classList.contains('is-expanded')") == look_expanded,
                           what="the page's look")
                time.sleep(0.6)  # the page asks for the size (the shrink after 300 ms), GTK lays out
            finally:
                window_manager.send_signal(signal.SIGCONT)
            wait_until(lambda: hud_geometry(app) == geometry, what=f"the HUD at {geometry}")

        for _ in range(2):
            while_stopped("960 1063", True, EXPANDED)
            while_stopped("100 100", False, COMPACT)
        time.sleep(0.3)
        events.kill()
        frame_places = []
        # ConfigureNotify event, serial 18, synthetic NO, window 0x...,
        #     event 0x..., window 0x..., (735,620), width 450, height 450,
        for found in re.finditer(r"ConfigureNotify event, [^\n]*\n\s*event 0x[0-9a-f]+, window (0x[0-9a-f]+), "
                                 r"\((-?\d+),(-?\d+)\), width (\d+), height (\d+)", events.communicate()[0]):
            place = tuple(int(found.group(i)) for i in range(2, 6))
            if int(found.group(1), 16) == frame and (not frame_places or frame_places[-1] != place):
                frame_places.append(place)
        self.assertEqual(frame_places, [EXPANDED, COMPACT] * 2, "the places and sizes the HUD's frame took")

    def test_what_the_page_stops_drawing_over_a_see_through_part_is_gone(self):
        # Drawn without WebKit's compositing, a transparent page left whatever it had drawn over a
        # see-through part there until the window next changed size: the hint's old places as it
        # slid, the bar as it folded up. A square is drawn in the grown HUD's empty top-left corner
        # and taken away again, under a compositing window manager as users have it.
        desktop = UserDesktop()
        self.addCleanup(desktop.stop)
        app = App()
        self.addCleanup(app.stop)
        signed_in_hud(self, app)
        grabber = ScreenGrabber()
        self.addCleanup(grabber.close)
        background = grabber.grab(100, 100, 1, 1)[0]
        square = (EXPANDED[0] + 10, EXPANDED[1] + 10, 40, 40)
        run("xdotool mousemove 960 1063")  # onto the compact bar, which grows the HUD
        wait_until(lambda: hud_geometry(app) == EXPANDED, what="the HUD grown")
        app.eval("hud", """
          const square = document.createElement('div');
          square.id = 'probe-square';
          square.style.cssText = 'position:fixed;left:10px;top:10px;width:40px;height:40px;background:#f00;z-index:2147483647';
          document.body.appendChild(square);""")
        wait_until(lambda: lit_box(grabber.grab(*square), background) == (0, 0, 39, 39), what="the square drawn")
        app.eval("hud", "document.getElementById('probe-square').remove()")
        app.animations_ended("hud")
        time.sleep(0.5)
        self.assertEqual(hud_geometry(app), EXPANDED, "the HUD stayed grown under the pointer")
        self.assertIsNone(lit_box(grabber.grab(*square), background), "what the square left")


if __name__ == "__main__":
    unittest.main()
