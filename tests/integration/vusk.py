"""Drives the real program under the test's private X server and session bus.

The test build of the program listens on the Unix socket named by VUSK_TEST_CONTROL; through it a
test runs scripts in the real web views and activates tray menu items. Everything else is observed
from outside: X window state with xwininfo/xprop, files in the private XDG folders.
"""

import contextlib
import ctypes
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import zlib
from http.server import BaseHTTPRequestHandler

APP = os.environ.get("VUSK_APP", "")
TMP = os.environ.get("VUSK_TEST_TMP", "/tmp")
CONFIG_DIR = os.path.join(os.environ.get("XDG_CONFIG_HOME", os.path.expanduser("~/.config")), "com.zorvane.vusk")


def stop_process(process):
    """Ends a helper process: asked first, killed when it does not end within 10 s."""
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def wait_until(predicate, timeout=20.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def cannot_run(reason):
    """Ends a test that cannot run here for want of a tool or service. On a developer's machine it
    is skipped; under CI (CI set), where scripts/setup has installed everything the tests need, it
    fails: a skipped test passes having tested nothing."""
    if os.environ.get("CI"):
        raise AssertionError(f"cannot run under CI: {reason}")
    raise unittest.SkipTest(reason)


def run(command):
    """Runs a shell command. One the shell cannot find fails the test here: many callers only look
    at the output, and a missing tool would otherwise look like a tool with nothing to say."""
    done = subprocess.run(command, shell=True, capture_output=True, text=True, timeout=30)
    if done.returncode == 127:
        raise AssertionError(f"`{command}` could not run (is its package in scripts/setup?): {done.stderr.strip()}")
    return done


def tool_output(command):
    """The output of a command whose output a check compares: it must succeed and say something,
    or two empty outputs would compare equal without checking anything."""
    done = run(command)
    if done.returncode != 0 or not done.stdout.strip():
        raise AssertionError(f"`{command}` failed with status {done.returncode}: {done.stderr.strip()}")
    return done.stdout


JACK_PROBE = """
import ctypes, sys
jack = ctypes.CDLL("libjack.so.0")
jack.jack_client_open.restype = ctypes.c_void_p
status = ctypes.c_int(0)
client = jack.jack_client_open(b"vusk-probe", 1, ctypes.byref(status))  # JackNoStartServer
if client:
    jack.jack_client_close(ctypes.c_void_p(client))
"""


def jack_client_opens(timeout=10):
    """Whether a JACK client can still be opened (no server needed: the attempt fails quickly). A
    process that died while opening JACK's per-user metadata store leaves it locked, and every
    later attempt hangs."""
    try:
        subprocess.run([sys.executable, "-c", JACK_PROBE], capture_output=True, timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        return False


def keyboard_state():
    """What a typing must leave as it found it: the key and modifier maps, the lock lights and
    the keys held down (none, in a test)."""
    maps = tool_output("xmodmap -pke && xmodmap -pm")
    locks = [line.strip() for line in tool_output("xset q").splitlines() if "Caps Lock" in line]
    if not locks:
        raise AssertionError("`xset q` names no Caps Lock light")
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = x11.XOpenDisplay(None)
    keys = (ctypes.c_ubyte * 32)()
    x11.XQueryKeymap(ctypes.c_void_p(display), keys)
    x11.XCloseDisplay(ctypes.c_void_p(display))
    down = [code for code in range(256) if keys[code // 8] >> (code % 8) & 1]
    return {"maps": maps, "locks": locks, "keys down": down}


class VirtualMicrophone:
    """A PulseAudio null sink whose monitor is the default source, fed with a 440 Hz tone for
    `seconds`, so the program's default microphone hears sound. Where PulseAudio cannot run, the
    test cannot either (cannot_run)."""

    def __init__(self, seconds=30):
        # With a desktop's own scheduling of its sound server (as rtkit gives it): starved by a busy
        # machine, a null sink drops stretches of what it is given.
        started = run("pulseaudio --daemonize=yes --exit-idle-time=-1 -n --high-priority=yes --realtime=yes "
                        "--load='module-null-sink sink_name=vmic' --load=module-native-protocol-unix")
        if started.returncode != 0:
            cannot_run(f"pulseaudio could not start here: {started.stderr}")
        self.player = None
        try:
            wait_until(lambda: run("pactl info").returncode == 0, what="pulseaudio")
            assert run("pactl set-default-source vmic.monitor").returncode == 0
            tone = os.path.join(TMP, "tone.wav")
            assert run(f"sox -n -r 48000 -c 1 -b 16 '{tone}' synth {seconds} sine 440 vol 0.5").returncode == 0
            self.player = subprocess.Popen(["paplay", "-d", "vmic", tone])
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.player:
            self.player.terminate()
            self.player.wait(timeout=10)
        run("pulseaudio --kill")


# What GLib's logging prints for a critical or a warning of any library that logs through it (Gtk,
# Gdk, GLib-GIO, GdkPixbuf, Pango, libayatana-appindicator...): "DOMAIN-WARNING **: ...". A test
# whose program printed any of them fails.
TOOLKIT_COMPLAINT = re.compile(r"(?<![\w.+-])[A-Za-z][\w.+-]*-(?:CRITICAL|WARNING) \*\*")


class App:
    """One running instance of the program. `env` adds variables to the program's environment; one
    given as None is taken out of it. Its stop fails the test when the program's output holds a
    critical or a warning that any library logged through GLib. `wrapper` is a command line the
    program runs under (a debugger, say)."""

    def __init__(self, args=(), env=None, pages=("main", "hud"), wrapper=()):
        self.socket_path = os.path.join(TMP, f"control-{time.monotonic_ns()}.sock")
        self.log_path = self.socket_path + ".log"
        full_env = dict(os.environ, VUSK_TEST_CONTROL=self.socket_path)
        full_env.update(env or {})
        full_env = {key: value for key, value in full_env.items() if value is not None}
        self.log = open(self.log_path, "w")
        self.sock = None
        self.process = subprocess.Popen([*wrapper, APP, *args], env=full_env, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self._connect(pages)
        except BaseException:
            # A start that fails its checks must not leave the program running: the next start in
            # the same session would find it and hand its command line over to it.
            self.stop()
            raise

    def _connect(self, pages):
        def connected():
            # The socket's file appears at bind, a moment before the program listens on it.
            sock = socket.socket(socket.AF_UNIX)
            try:
                sock.connect(self.socket_path)
                return sock
            except (FileNotFoundError, ConnectionRefusedError):
                sock.close()
                if self.process.poll() is not None:
                    raise AssertionError(f"program ended early with {self.process.returncode}: {self.output()}")
                return None

        self.sock = wait_until(connected, interval=0.02, what="control socket")
        self.sock.settimeout(30)
        self.stream = self.sock.makefile("rw")
        # The pages load asynchronously; wait until they have their page interface (generously: on
        # a loaded machine, and at a high scale, drawing them in software takes a while).
        for label in pages:
            wait_until(lambda: self.eval(label, "return document.readyState === 'complete' && !!window.__VUSK_SHELL__"),
                       timeout=60, what=f"page in {label}")

    def request(self, **message):
        self.stream.write(json.dumps(message) + "\n")
        self.stream.flush()
        line = self.stream.readline()
        if not line:
            raise AssertionError(f"control connection closed: {self.output()}")
        return json.loads(line)

    def eval(self, window, js):
        """Runs `js` as the body of an async function in the page of `window`; returns its JSON value."""
        reply = self.request(op="eval", window=window, js=js)
        if not reply["ok"]:
            raise AssertionError(f"script failed in {window}: {reply['error']}")
        return reply["value"]

    def read(self, window, js):
        """As `eval`, for a script that changes nothing and so may run twice: now and then, on a
        busy machine, WebKit hands back no value for a script that returned a plain one ("Unsupported
        result type"), and the script is then run again."""
        try:
            return self.eval(window, js)
        except AssertionError as failure:
            if "Unsupported result type" not in str(failure):
                raise
            return self.eval(window, js)

    def animations_ended(self, window):
        """Waits until the page's animations and transitions that end have ended, and two frames
        have been drawn since: a busy machine draws them late, and the screen shows their middle
        meanwhile."""
        self.eval(window, """
          await Promise.all(document.getAnimations()
            .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
            .map((animation) => animation.finished.catch(() => {})));
          await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        """)

    def invoke(self, window, command, args=None):
        """Calls a command through the page interface; returns ("ok", value) or ("error", value)."""
        js = ("try { return ['ok', await window.__VUSK_SHELL__.invoke(%s, %s)]; } "
              "catch (e) { return ['error', e]; }") % (json.dumps(command), json.dumps(args or {}))
        return tuple(self.eval(window, js))

    def tray(self, item):
        return self.request(op="tray", item=item)

    def close_window(self, window):
        return self.request(op="close", window=window)

    def wait(self, timeout=20):
        return self.process.wait(timeout=timeout)

    def output(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.sock is not None:
            self.sock.close()
        if self.log.closed:
            return
        self.log.close()
        with open(self.log_path) as f:
            complaints = [line for line in f.read().splitlines() if TOOLKIT_COMPLAINT.search(line)]
        if complaints:
            raise AssertionError("the program's toolkit complained:\n" + "\n".join(complaints))


def selection_owned(name):
    """Whether a client owns the X selection `name` on the test's display (a window manager owns
    WM_S0, a compositing manager _NET_WM_CM_S0, a tray _NET_SYSTEM_TRAY_S0)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, name.encode(), 0)) != 0
    finally:
        x11.XCloseDisplay(display)


class UserDesktop:
    """The desktop a user runs the program on, on the test's display: the openbox window manager
    with the xcompmgr compositor, and with `tray` the trayer XEmbed tray host. A test opts in
    by starting one before its program (and stopping it after). Without `window_manager`, the
    compositor runs alone."""

    def __init__(self, tray=False, window_manager=True):
        self.processes = []
        try:
            if window_manager:
                self._start(["openbox"], "WM_S0")
            self._start(["xcompmgr"], "_NET_WM_CM_S0")
            if tray:
                self._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                             "--height", "24", "--SetDockType", "true", "--SetPartialStrut", "true"],
                            "_NET_SYSTEM_TRAY_S0")
        except BaseException:
            self.stop()
            raise

    def _start(self, command, selection):
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)

        def ready():
            if process.poll() is not None:
                raise AssertionError(f"{command[0]} ended with {process.returncode}")
            return selection_owned(selection)

        wait_until(ready, interval=0.05, what=f"{command[0]} on the display")

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            process.wait(timeout=10)
        self.processes = []


class AuthStandIn:
    """The sign-in stand-in (devstack/auth) on 127.0.0.1:54321, with its data in a folder of its own;
    `jwt_secret` is the signing secret it shares with the backend stand-in."""

    URL = "http://127.0.0.1:54321"
    PUBLISHABLE_KEY = "devstack-publishable-key"

    def __init__(self, source, jwt_secret=None):
        self.data = tempfile.mkdtemp(dir=TMP)
        env = dict(os.environ, PORT="54321", AUTH_DATA_DIR=self.data)
        if jwt_secret:
            env["AUTH_JWT_SECRET"] = jwt_secret
        self.process = subprocess.Popen(["node", os.path.join(source, "devstack", "auth", "server.js")], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def sign_up(self, email, password, username):
        """Creates a confirmed user once the service answers; returns the user it describes."""
        body = json.dumps({"email": email, "password": password, "data": {"username": username}}).encode()

        def attempt():
            request = urllib.request.Request(f"{self.URL}/auth/v1/signup", data=body, method="POST",
                                             headers={"Content-Type": "application/json",
                                                      "apikey": self.PUBLISHABLE_KEY})
            try:
                with urllib.request.urlopen(request, timeout=5) as answer:
                    return json.loads(answer.read())["user"]
            except OSError:
                return None

        return wait_until(attempt, timeout=60, what="sign-in stand-in")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def submit_sign_in(app, email, password):
    """Fills in the main window's sign-in card and sends it, as the page's own form does."""
    app.eval("main", f"""
      document.getElementById('auth-email').value = {json.dumps(email)};
      document.getElementById('auth-password').value = {json.dumps(password)};
      document.getElementById('auth-email').closest('form').requestSubmit();
    """)


class Backend:
    """The transcription backend stand-in on 127.0.0.1:4000."""

    def __init__(self, source, transcript, log):
        env = dict(os.environ, PORT="4000", BACKEND_TRANSCRIPT=transcript, BACKEND_LOG=log)
        self.process = subprocess.Popen(["node", os.path.join(source, "devstack", "backend", "server.js")], env=env,
                                        stdout=subprocess.DEVNULL)
        wait_until(lambda: run("curl -s -o /dev/null http://127.0.0.1:4000/").returncode == 0, what="backend")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def write_history_file(user_id, count, created_at):
    """A local history of `count` twenty-word dictations for `user_id`, written by the independent
    implementation of the file format (tests/unit/data/history_file.py)."""
    source_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    os.makedirs(CONFIG_DIR, exist_ok=True)
    entries = os.path.join(TMP, "entries.json")
    with open(entries, "w") as f:
        json.dump([{"id": str(1765879200000 + i), "text": f"dictation number {i}: a transcript of some twenty words, "
                    "as a typical dictation gives, with a little more text to make it so",
                    "createdAt": created_at, "durationSecs": 6.5, "wordCount": 20} for i in range(count)], f)
    subprocess.run(["python3", os.path.join(source_dir, "tests", "unit", "data", "history_file.py"), "write",
                    os.path.join(CONFIG_DIR, "history.bin"), user_id, entries], check=True)


class CloudHistoryHandler(BaseHTTPRequestHandler):
    """A base for the benches' own backends: JSON answers the page may read across origins."""

    def log_message(self, *args):
        pass

    def answer(self, status, body=b""):
        self.send_response(status)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Headers", "authorization, content-type")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS")
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_OPTIONS(self):
        self.answer(204)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class ScreenGrabber:
    """Reads rectangles of the screen as the X server shows them, quickly enough to see single frames
    (a grab of a few hundred pixels square takes a millisecond or two)."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(None)
        self.root = self.x11.XDefaultRootWindow(self.display)

    def grab(self, x, y, width, height):
        """A list of rows, each a bytes object of 4 bytes (blue, green, red, unused) per pixel."""
        image = self.x11.XGetImage(self.display, self.root, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        try:
            stride = image.contents.bytes_per_line
            data = ctypes.string_at(image.contents.data, stride * height)
        finally:
            self.x11.XFree(image.contents.data)
            self.x11.XFree(image)
        return [data[row * stride:row * stride + 4 * width] for row in range(height)]

    def close(self):
        self.x11.XCloseDisplay(self.display)


def write_png(path, width, height, rows):
    """Writes rows of 4-byte blue, green, red, unused pixels (as ScreenGrabber reads them) as an RGB PNG."""
    raw = b"".join(b"\0" + bytes(v for px in range(width) for v in (row[4 * px + 2], row[4 * px + 1], row[4 * px]))
                   for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, error: 0)


class WindowGeometry:
    """A window's place and size on the screen, read straight from the X server: (x, y, width,
    height) while it is viewable, else None. Quick enough to poll on a busy machine, where one
    app_window (a search and two tools run for each of the program's windows) takes a second."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
        self.x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                                   ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                                   ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window gone meanwhile is an X error, which would otherwise end this process.
        self.x11.XSetErrorHandler(_X_ERROR_HANDLER)
        self.display = self.x11.XOpenDisplay(None)
        self.root = self.x11.XDefaultRootWindow(self.display)

    def __call__(self, wid):
        attributes = _XWindowAttributes()
        if not self.x11.XGetWindowAttributes(self.display, int(wid), ctypes.byref(attributes)):
            return None
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        if not self.x11.XTranslateCoordinates(self.display, int(wid), self.root, 0, 0, ctypes.byref(x),
                                              ctypes.byref(y), ctypes.byref(child)):
            return None
        viewable = attributes.map_state == 2  # IsViewable
        return (x.value, y.value, attributes.width, attributes.height) if viewable else None

    def close(self):
        self.x11.XCloseDisplay(self.display)


def x_windows(pid):
    """The X top-level windows of a process: a list of dicts with id, name, geometry, mapped, state."""
    out = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name", ".*"], capture_output=True, text=True)
    found = []
    for wid in out.stdout.split():
        found.append(x_window(wid))
    return found


def x_window(wid):
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    props = subprocess.run(["xprop", "-id", wid], capture_output=True, text=True).stdout

    def field(name):
        m = re.search(rf"{name}:\s+(-?\d+)", info)
        return int(m.group(1)) if m else None

    name = re.search(r'^WM_NAME\(\w+\) = "(.*)"$', props, re.M)
    wm_class = re.search(r'^WM_CLASS\(\w+\) = (.*)$', props, re.M)
    state = re.search(r"^_NET_WM_STATE\(ATOM\) = (.*)$", props, re.M)
    hints = re.search(r"^_NET_WM_WINDOW_TYPE\(ATOM\) = (.*)$", props, re.M)
    return {
        "id": wid,
        "name": name.group(1) if name else None,
        "class": wm_class.group(1) if wm_class else None,
        "x": field("Absolute upper-left X"),
        "y": field("Absolute upper-left Y"),
        "width": field("Width"),
        "height": field("Height"),
        "depth": field("Depth"),
        "mapped": "IsViewable" in info,
        "state": [s.strip() for s in state.group(1).split(",")] if state else [],
        "type": hints.group(1) if hints else "",
        "props": props,
    }


def app_window(pid, label):
    """Finds the X window of a configured window: `main` by its title, `hud` by its empty title."""
    for w in x_windows(pid):
        if label == "main" and w["name"] == "Zorvane Vusk" and w["width"] >= 200:
            return w
        if label == "hud" and not w["name"] and w["class"]:
            return w
    return None
