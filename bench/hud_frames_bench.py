"""The HUD's frames while it grows and shrinks, as a user's desktop shows them: openbox with the
xcompmgr compositor, the real program signed in, its HUD grown and shrunk over and over by the
pointer (hover), the push-to-talk chord and the wake chord, and the screen where the HUD goes read
every few milliseconds (under a server grab, so that a picture and the window's geometry are from
one moment). It prints, for each rendering ("on": WebKit's compositing, as the program draws its
pages; "off": WEBKIT_DISABLE_COMPOSITING_MODE=1), how
many frames showed something where the HUD never draws, and how long after the window's last size
change each came:

  corner   the page's compact frame (the pill) in the top-left corner of the grown window
  middle   anything in the middle of the grown window (a whole white window, say)
  geometry the X window at the compact place with the grown size or the other way round
  old      the compact window, shown again after a dictation typed its transcript, showing the
           recording bar cut to the compact window (the last frame before the hide): something
           drawn in its top rows, where the page's compact looks leave the background (but for
           a faint glow)
  settling the same window showing a look of the page's own other than the compact one at rest
           (the page's own change from its recording look, which it drew only once shown again)
and how often the compact HUD came back elsewhere than its place, and how often it stayed grown.

Run it under a private desktop with the test build:

    tests/integration/with_desktop python3 bench/hud_frames_bench.py --app build/zorvane-vusk-test

The sign-in stand-in from devstack/auth is started on 127.0.0.1:54321.
"""

import argparse
import ctypes
import json
import os
import struct
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))

import vusk  # noqa: E402

EMAIL, PASSWORD = "frames@example.com", "correct horse"
COMPACT = (920, 1038, 80, 32)
EXPANDED = (735, 620, 450, 450)
# Where the HUD never draws: the grown window's top-left corner (where the page's compact frame
# lands when the window grows before the page has drawn for it) and its middle.
CORNER = (735, 620, 80, 32)
# Where the compact HUD is.
COMPACT_AREA = COMPACT
MIDDLE = (760, 660, 400, 240)
# What a dump shows: the screen where the HUD goes, grown or compact.
DUMPED = (EXPANDED[0], EXPANDED[1], EXPANDED[2], 1080 - EXPANDED[1])
REST = (100, 100)
ON_BAR = (960, 1063)


class FrameWatch:
    """Reads the screen where the HUD goes, and the HUD window's X geometry, in a loop of its own
    and counts the frames that show something wrong."""

    def __init__(self, hud_xid, dump_dir=None):
        self.dump_dir = dump_dir
        self.grabber = vusk.ScreenGrabber()
        self.x11 = self.grabber.x11
        self.hud = hud_xid
        self.corner_rest = self.grab(CORNER)
        self.middle_rest = self.grab(MIDDLE)
        self.compact_rest = self.grab(COMPACT_AREA)  # the compact look, as the HUD shows it at rest
        self.compact_empty = None  # the compact area while the HUD is hidden
        if dump_dir:
            write_png(os.path.join(dump_dir, "compact-rest.png"), COMPACT_AREA[2], COMPACT_AREA[3],
                      self.grabber.grab(*COMPACT_AREA))
        self.shown_at = time.monotonic()
        self.counts = dict(frames=0, corner=0, middle=0, geometry=0, old=0, settling=0)
        # For each wrong frame, the milliseconds since the HUD's X window last changed size (for a
        # stale frame: since it was shown again).
        self.delays = dict(corner=[], middle=[], geometry=[], old=[], settling=[])
        self.size, self.resized_at = None, time.monotonic()
        self.examples = {}
        self.watching = True
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def grab(self, rect):
        return b"".join(self.grabber.grab(*rect))

    def geometry(self):
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        x, y, ax, ay = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        display = ctypes.c_void_p(self.grabber.display)
        self.x11.XGetGeometry(display, ctypes.c_ulong(self.hud), ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                              ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth))
        self.x11.XTranslateCoordinates(display, ctypes.c_ulong(self.hud), root, 0, 0, ctypes.byref(ax),
                                       ctypes.byref(ay), ctypes.byref(child))
        return ax.value, ay.value, w.value, h.value

    def viewable(self):
        """Whether the HUD window is shown, read on the grabbing connection (under the server grab,
        no other connection gets an answer)."""
        attributes = vusk._XWindowAttributes()
        self.x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                  ctypes.POINTER(vusk._XWindowAttributes)]
        if not self.x11.XGetWindowAttributes(ctypes.c_void_p(self.grabber.display), ctypes.c_ulong(self.hud),
                                             ctypes.byref(attributes)):
            return False
        return attributes.map_state == 2  # IsViewable

    def run(self):
        display = ctypes.c_void_p(self.grabber.display)
        while not self.stopped.is_set():
            # One look at the server: the pictures and the geometry from the same moment.
            self.x11.XGrabServer(display)
            try:
                corner, middle = self.grab(CORNER), self.grab(MIDDLE)
                compact = self.grab(COMPACT_AREA)
                geometry = self.geometry()
                shown = self.viewable()
                # With a dump folder, the whole area is read under the same grab, to show the very
                # frame that was found wrong.
                picture = self.grabber.grab(*DUMPED) if self.dump_dir else None
            finally:
                self.x11.XUngrabServer(display)
                self.x11.XFlush(display)
            if not self.watching:
                time.sleep(0.002)
                continue
            self.counts["frames"] += 1
            now = time.monotonic()
            if geometry[2:] != self.size:
                self.size, self.resized_at = geometry[2:], now
            if not shown:
                self.compact_empty, self.shown_at = compact, None
                time.sleep(0.002)
                continue
            if self.shown_at is None:
                self.shown_at = now
            back = self.compact_empty is not None and geometry == COMPACT
            top = 2 * 4 * COMPACT_AREA[2]  # the top two rows
            old = back and any(abs(a - b) > 16 for a, b in zip(compact[:top], self.compact_empty[:top]))
            settling = back and not old and compact not in (self.compact_rest, self.compact_empty)
            for kind, wrong in (("corner", corner != self.corner_rest), ("middle", middle != self.middle_rest),
                                ("geometry", geometry[:2] == COMPACT[:2] and geometry[2:] == EXPANDED[2:]
                                 or geometry[:2] == EXPANDED[:2] and geometry[2:] == COMPACT[2:]),
                                ("old", old), ("settling", settling)):
                if wrong:
                    self.counts[kind] += 1
                    since = self.shown_at if kind in ("old", "settling") else self.resized_at
                    self.delays[kind].append((round((now - since) * 1000), geometry))
                    self.examples.setdefault(kind, (now, geometry))
                    if picture and (self.counts[kind] <= 3 or os.environ.get("DUMP_EVERY") and self.counts[kind] % int(os.environ["DUMP_EVERY"]) == 0):
                        write_png(os.path.join(self.dump_dir, f"{kind}-{self.counts[kind]}.png"), DUMPED[2],
                                  DUMPED[3], picture)
            time.sleep(0.002)

    def stop(self):
        self.stopped.set()
        self.thread.join()
        self.grabber.close()


def write_png(path, width, height, rows):
    """An RGB PNG file of rows of blue, green, red, unused bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(b for i in range(0, len(row), 4) for b in (row[i + 2], row[i + 1], row[i]))
                   for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def hud_geometry(app):
    w = vusk.app_window(app.process.pid, "hud")
    return w and w["mapped"] and (w["x"], w["y"], w["width"], w["height"])


def wait_geometry(app, want, what):
    """Waits for the HUD's size; its place may be wrong, which the caller counts."""
    seen = []

    def there():
        seen.append(hud_geometry(app))
        return seen[-1] and seen[-1][2:] == want[2:]

    try:
        vusk.wait_until(there, timeout=10, interval=0.02, what=what)
    except AssertionError as e:
        raise AssertionError(f"{e}: the HUD is at {seen[-1]}") from None


def cycle(app, kind):
    """One grow and one shrink of the HUD, by the pointer or by holding a chord."""
    if kind == "hover":
        vusk.run("xdotool mousemove %d %d" % ON_BAR)
        wait_geometry(app, EXPANDED, "the HUD grown under the pointer")
        time.sleep(0.3)
        vusk.run("xdotool mousemove %d %d" % REST)
    elif kind == "dictation":
        # Held long enough for a transcript, which is typed with the HUD hidden; the HUD then comes
        # back compact.
        vusk.run("xdotool keydown ctrl+shift+period")
        wait_geometry(app, EXPANDED, "the HUD grown by the push-to-talk chord")
        time.sleep(2.0)
        vusk.run("xdotool keyup ctrl shift period")
        time.sleep(1.5)  # the transcript typed and the HUD shown again
    else:
        chord = {"chord": "ctrl+shift+period", "wake": "ctrl+alt+a"}[kind]
        vusk.run(f"xdotool keydown {chord}")
        wait_geometry(app, EXPANDED, f"the HUD grown by {chord}")
        time.sleep(0.5)
        vusk.run(f"xdotool keyup {chord.replace('+', ' ')}")
    try:
        wait_geometry(app, COMPACT, "the HUD compact again")
        stuck = False
    except AssertionError:
        # The HUD stayed grown: counted, and shrunk again by pointing at it and away once more.
        stuck = True
        vusk.run("xdotool mousemove %d %d" % ON_BAR)
        time.sleep(0.5)
        vusk.run("xdotool mousemove %d %d" % REST)
        wait_geometry(app, COMPACT, "the HUD compact after pointing at it once more")
    time.sleep(0.25)
    return hud_geometry(app), stuck


def measure(args, compositing):
    env = {"WEBKIT_DISABLE_COMPOSITING_MODE": None if compositing else "1"}
    app = vusk.App(env=env)
    try:
        vusk.run("xdotool mousemove %d %d" % REST)
        # The first program signs in through the card; the next one finds the stored session.
        def signed_in():
            app.eval("main", """
              const card = document.getElementById('auth-container');
              const email = document.getElementById('auth-email');
              if (window.__signingIn || !email || card.classList.contains('hidden')) return;
              window.__signingIn = true;
              email.value = %s;
              document.getElementById('auth-password').value = %s;
              email.closest('form').requestSubmit();
            """ % (json.dumps(EMAIL), json.dumps(PASSWORD)))
            return hud_geometry(app) == COMPACT

        vusk.wait_until(signed_in, what="HUD shown")
        vusk.wait_until(lambda: app.eval("hud", "return document.getElementById('hud-hotkey').textContent"),
                        what="HUD set up")
        app.close_window("main")
        vusk.wait_until(lambda: not vusk.app_window(app.process.pid, "main")["mapped"], what="main window hidden")
        time.sleep(1)
        dump_dir = None
        if args.dump:
            dump_dir = os.path.join(args.dump, "compositing-on" if compositing else "compositing-off")
            os.makedirs(dump_dir, exist_ok=True)
        watch = FrameWatch(int(vusk.app_window(app.process.pid, "hud")["id"]), dump_dir)
        try:
            started = time.monotonic()
            done, misplaced, stuck = {}, [], 0
            for kind in args.kinds:
                for _ in range(args.cycles):
                    place, stayed_grown = cycle(app, kind)
                    stuck += stayed_grown
                    if place != COMPACT:
                        misplaced.append(place)
                done[kind] = args.cycles
            elapsed = time.monotonic() - started
        finally:
            watch.stop()
        label = "on " if compositing else "off"
        counts = watch.counts
        print(f"compositing {label}: {sum(done.values())} grows and shrinks ({', '.join(f'{k} {v}' for k, v in done.items())})"
              f" in {elapsed:.0f} s, {counts['frames']} frames ({counts['frames'] / elapsed:.0f}/s): "
              f"corner {counts['corner']}, middle {counts['middle']}, "
              f"geometry {counts['geometry']}, old {counts['old']}, settling {counts['settling']}", flush=True)
        for kind, delays in watch.delays.items():
            if delays:
                print(f"  {kind} frames, ms after the window's last size change: {delays[:40]}")
        print(f"  compact again elsewhere than {COMPACT[:2]}: {len(misplaced)} times {sorted(set(misplaced))}; "
              f"stayed grown after the pointer left or the chord was released: {stuck} times")
    finally:
        app.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", default=os.path.join(SOURCE, "build", "zorvane-vusk-test"))
    parser.add_argument("--cycles", type=int, default=10, help="grows and shrinks of each kind")
    parser.add_argument("--kinds", nargs="+", default=["hover", "chord", "wake"], choices=["hover", "chord", "wake", "dictation"])
    parser.add_argument("--dump", help="a folder for PNG files of the first wrong frames of each kind")
    parser.add_argument("--compositing", choices=["on", "off", "both"], default="both")
    parser.add_argument("--no-window-manager", action="store_true",
                        help="the compositor alone, to tell the window manager's part in what is seen")
    args = parser.parse_args()
    vusk.APP = os.path.abspath(args.app)
    desktop = vusk.UserDesktop(window_manager=not args.no_window_manager)
    auth = vusk.AuthStandIn(SOURCE)
    microphone = vusk.VirtualMicrophone(seconds=3600)
    backend = vusk.Backend(SOURCE, "ok", os.devnull) if "dictation" in args.kinds else None
    try:
        auth.sign_up(EMAIL, PASSWORD, "frames")
        for compositing in {"on": [True], "off": [False], "both": [True, False]}[args.compositing]:
            measure(args, compositing)
    finally:
        if backend:
            backend.stop()
        microphone.stop()
        auth.stop()
        desktop.stop()


if __name__ == "__main__":
    main()
