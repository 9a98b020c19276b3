"""Figures of the running program beside a bare WebKitGTK view started by this same script.

Run it under a private desktop with the test build of the program (it drives the pages through
the test control socket), from the build folder or with --app:

    tests/integration/with_desktop python3 bench/ui_bench.py --app build/zorvane-vusk-test all

Benches (each prints the program beside its reference):
  idle     CPU over --seconds, PSS and private memory and thread wake-ups of every process: signed
           in with the main window hidden and the HUD compact, then with the main window shown and
           at rest on each page (Voice Workspace, History); the bare view beside it. With
           --glass-blurring the glass blurs what lies behind it (no url() in its filter lists)
  keys     key echo: an XTest key press to the page's handling of its input event (and to the
           next frame), in the sign-in e-mail field and in the wake-phrase field
  start    cold start (fresh data folders) to both pages loaded, beside the bare view's load
  history  the history append at 500 entries beside two bare key derivations (history_bench)
  conversation
           CPU over --seconds of a voice conversation against the backend stand-in's relay
           (devstack/backend: a 500 ms reply a second, in its three frame forms), signed in with
           the main window hidden: the program, each of its web view's processes and the X server,
           and the sound server beside them; with --compare, a second build of the program is
           measured in turn with the first, --rounds times each, on the same desktop
  all      all of the above but conversation
The sign-in stand-in from devstack/auth is started on 127.0.0.1:54321 (and for a conversation the
backend stand-in on 127.0.0.1:4000).
"""

import argparse
import contextlib
import ctypes
import ctypes.util
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))

import vusk  # noqa: E402

EMAIL, PASSWORD = "bench@example.com", "correct horse"
CLK_TCK = os.sysconf("SC_CLK_TCK")
REST_POINTER = (1910, 5)  # far from both windows, so nothing is hovered


# ---- processes ---------------------------------------------------------------------------------

def tree(root):
    """The pid of `root` and of all its descendants."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(ppid, []).append(int(name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def switches(pid):
    """Context switches of each thread of a process so far, by thread id: each wake-up of a thread
    is one."""
    counts = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counts
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                counts[tid] = sum(int(line.split()[1]) for line in f
                                  if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            pass
    return counts


def memory_kb(pid):
    """PSS and private memory (kB) of a process. PSS shares each page among the processes that map
    it, so it changes with whatever else runs (other WebKit processes share library pages); the
    private part is the process's own whatever else runs."""
    pss = private = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key == "Pss":
                    pss = int(rest.split()[0])
                elif key in ("Private_Clean", "Private_Dirty"):
                    private += int(rest.split()[0])
    except OSError:
        pass
    return pss, private


def measure(root, seconds):
    """CPU (% of one core), PSS and private memory (MB) of each process of the tree, over `seconds`."""
    pids = tree(root)
    before = {pid: (cpu_ticks(pid), switches(pid)) for pid in pids}
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    rows = []
    for pid in tree(root):
        ticks, woken = before.get(pid, (0, {}))
        cpu = (cpu_ticks(pid) - ticks) / CLK_TCK / elapsed * 100
        # A thread that ended in between is not counted; one that started counts from its start.
        wakeups = sum(n - woken.get(tid, 0) for tid, n in switches(pid).items()) / elapsed
        pss, private = memory_kb(pid)
        rows.append((name_of(pid), pid, cpu, pss / 1024, private / 1024, wakeups))
    return rows


def summary(rows):
    cpu = sum(r[2] for r in rows)
    pss = sum(r[3] for r in rows)
    private = sum(r[4] for r in rows)
    wakeups = sum(r[5] for r in rows)
    parts = ", ".join(f"{name} {c:.2f}% {m:.0f}/{p:.0f} MB {w:.1f}/s" for name, _, c, m, p, w in rows if m > 0 or c > 0)
    return cpu, pss, private, wakeups, parts


# ---- the reference and the program -------------------------------------------------------------

def system_python():
    for candidate in ("/usr/bin/python3", shutil.which("python3")):
        if candidate and subprocess.run([candidate, "-c", "import gi; gi.require_version('WebKit2', '4.1')"],
                                        capture_output=True).returncode == 0:
            return candidate
    sys.exit("the bare view needs python3-gi and gir1.2-webkit2-4.1")


class BareView:
    def __init__(self, env=None):
        self.started = time.time() * 1000
        self.process = subprocess.Popen([system_python(), os.path.join(HERE, "bare_view.py")], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        times = {}
        for _ in range(2):
            line = self.process.stdout.readline().split()
            if len(line) != 2:
                raise RuntimeError("the bare view did not load")
            times[line[0]] = float(line[1])
        # Python's own start and the binding machinery are no part of the view's start; loading
        # GTK and WebKit and GTK's start are, as they are of the program's.
        self.interpreter = times["ready"] - self.started
        self.loaded = times["loaded"]

    def eval(self, js):
        self.process.stdin.write(" ".join(js.split("\n")) + "\n")
        self.process.stdin.flush()
        reply = json.loads(self.process.stdout.readline())
        if not reply["ok"]:
            raise RuntimeError(reply["error"])
        return reply["value"]

    def window(self):
        return vusk.wait_until(lambda: next((w for w in vusk.x_windows(self.process.pid) if w["name"] == "bare view"),
                                            None), what="bare view window")

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def fresh_env():
    """Folders of its own for settings and website data (no session, no local storage); the cache
    folder is shared, so that a start does not count the font cache being built."""
    base = tempfile.mkdtemp()
    env = dict(os.environ)
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
        env[key] = os.path.join(base, key.lower())
        os.makedirs(env[key])
    return base, env


@contextlib.contextmanager
def signed_out_program():
    """The program with settings and website data of its own, beside the sign-in stand-in."""
    auth = vusk.AuthStandIn(SOURCE)
    auth.sign_up(EMAIL, PASSWORD, "bench")
    base, env = fresh_env()
    try:
        app = vusk.App(env=env)
        try:
            yield app
        finally:
            app.stop()
    finally:
        auth.stop()
        shutil.rmtree(base, ignore_errors=True)


def signed_out(app):
    return app.eval("main", "return !!document.getElementById('auth-email')")


def sign_in(app):
    vusk.wait_until(lambda: signed_out(app), what="sign-in card")
    vusk.submit_sign_in(app, EMAIL, PASSWORD)
    vusk.wait_until(lambda: (w := vusk.app_window(app.process.pid, "hud")) and w["mapped"], what="HUD shown")
    vusk.wait_until(lambda: app.eval("main", "return document.getElementById('auth-container').classList.contains('hidden')"),
                    what="workspace entered")


def main_mapped(app):
    w = vusk.app_window(app.process.pid, "main")
    return bool(w and w["mapped"])


def rest_pointer():
    subprocess.run(["xdotool", "mousemove", str(REST_POINTER[0]), str(REST_POINTER[1])], check=True)


# ---- idle --------------------------------------------------------------------------------------

# Takes `url(...)` out of every backdrop filter list of the main page's style sheet. WebKitGTK draws
# no backdrop effect at all for a list that holds one, so with it the glass blurs nothing; without
# it the rest of each list blurs, and every change behind a glass element costs that blur.
GLASS_BLURRING = """
  let changed = 0;
  const visit = (rules) => {
    for (const rule of rules) {
      if (rule.cssRules) visit(rule.cssRules);
      if (!rule.style) continue;
      for (const name of ['backdrop-filter', '-webkit-backdrop-filter']) {
        const value = rule.style.getPropertyValue(name);
        if (!value.includes('url(')) continue;
        rule.style.setProperty(name, value.replace(/url\\([^)]*\\)\\s*/g, '').trim() || 'none',
                               rule.style.getPropertyPriority(name));
        changed += 1;
      }
    }
  };
  for (const sheet of document.styleSheets) visit(sheet.cssRules);
  return changed;
"""

SHOW_PAGE = "document.querySelector('.nav-btn[data-nav=%s]').click(); return true"


def bench_idle(seconds, settle, glass_blurring):
    with signed_out_program() as app:
        sign_in(app)
        if glass_blurring:
            print(f"glass blurring: {app.eval('main', GLASS_BLURRING)} backdrop filter lists without url()")
        rest_pointer()
        app.close_window("main")
        vusk.wait_until(lambda: not main_mapped(app), what="main window hidden")
        time.sleep(settle)
        hidden = measure(app.process.pid, seconds)
        app.tray("show")
        vusk.wait_until(lambda: main_mapped(app), what="main window shown")
        shown = {}
        for page in ("shortcuts", "history"):
            app.eval("main", SHOW_PAGE % page)
            rest_pointer()
            time.sleep(settle)
            shown[page] = measure(app.process.pid, seconds)

    bare = BareView()
    try:
        rest_pointer()
        time.sleep(settle)
        reference = measure(bare.process.pid, seconds)
    finally:
        bare.stop()

    print(f"idle over {seconds:.0f} s (CPU in % of one core; PSS and private memory and thread wake-ups of "
          "every process, each process as CPU, PSS/private, wake-ups)")
    for label, rows in (("program, signed in, main hidden, HUD compact", hidden),
                        ("program, main shown at rest, Voice Workspace", shown["shortcuts"]),
                        ("program, main shown at rest, History", shown["history"]),
                        ("bare WebKitGTK view, shown", reference)):
        cpu, pss, private, wakeups, parts = summary(rows)
        print(f"  {label:48s} CPU {cpu:6.2f}%  PSS {pss:6.1f} MB  private {private:6.1f} MB  "
              f"wake-ups {wakeups:6.1f}/s   ({parts})")
    h, r = summary(hidden), summary(reference)
    print(f"  ratio hidden/bare: CPU {h[0] / max(r[0], 0.01):.1f}x, PSS {h[1] / r[1]:.2f}x, private {h[2] / r[2]:.2f}x; "
          + ", ".join(f"shown on {page}/bare: CPU {summary(rows)[0] / max(r[0], 0.01):.1f}x" for page, rows in shown.items()))


# ---- key echo ----------------------------------------------------------------------------------

class XTest:
    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")

    def press(self, letter):
        """Presses and releases the key of `letter`; returns the epoch time of the press in ms."""
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(letter.encode()))
        pressed = time.time() * 1000
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.03)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XSync(self.display, 0)
        return pressed


# Records, for each input event of the field, the epoch time of its handling and of the next frame.
RECORDER = """
  const field = document.querySelector(%s);
  window.__echo = [];
  field.value = '';
  field.addEventListener('input', (event) => {
    const entry = { input: Date.now(), frame: null, data: event.data };
    window.__echo.push(entry);
    requestAnimationFrame(() => setTimeout(() => { entry.frame = Date.now(); }, 0));
  });
  field.focus();
  return document.activeElement === field;
"""

# The main page's wake-phrase field; a build without it gets a stand-in text field of the same kind
# in a glass card on the Voice Workspace page, so the key still lands on the page as it is drawn.
STAND_IN_FIELD = """
  if (document.getElementById('wake-phrase')) return false;
  const card = document.createElement('div');
  card.className = 'glass-panel';
  const field = document.createElement('input');
  field.id = 'wake-phrase';
  field.type = 'text';
  field.autocomplete = 'off';
  field.spellcheck = false;
  field.placeholder = 'hey zorvane';
  card.append(field);
  document.getElementById('page-shortcuts').append(card);
  return true;
"""


def type_keys(xtest, evaluate, selector, window_id, keys):
    subprocess.run(["xdotool", "windowfocus", "--sync", window_id], check=True)
    if not evaluate(RECORDER % json.dumps(selector)):
        raise RuntimeError(f"could not focus {selector}")
    rest_pointer()
    time.sleep(1.0)
    pressed = []
    for i in range(keys):
        letter = "abcdefghijklmnopqrstuvwxyz"[i % 26]
        pressed.append((letter, xtest.press(letter)))
        time.sleep(0.25)
    time.sleep(1.0)
    # Each input event belongs to the next press of its letter; a key that never arrived is skipped.
    to_input, to_frame, next_press = [], [], 0
    for echo in evaluate("return window.__echo"):
        while next_press < len(pressed) and pressed[next_press][0] != echo["data"]:
            next_press += 1
        if next_press == len(pressed):
            break
        at = pressed[next_press][1]
        next_press += 1
        to_input.append(echo["input"] - at)
        if echo["frame"] is not None:
            to_frame.append(echo["frame"] - at)
    if len(to_input) != len(pressed):
        print(f"  note: {len(pressed) - len(to_input)} of {len(pressed)} keys typed into {selector} never arrived")
    return to_input, to_frame


def describe(samples):
    if not samples:
        return "none"
    q = statistics.quantiles(samples, n=10) if len(samples) > 2 else samples
    return f"median {statistics.median(samples):6.1f} ms  p90 {q[-1]:6.1f}  max {max(samples):6.1f}"


def bench_keys(keys):
    xtest = XTest()
    results = []
    with signed_out_program() as app:
        main_id = vusk.wait_until(lambda: vusk.app_window(app.process.pid, "main"), what="main window")["id"]
        vusk.wait_until(lambda: signed_out(app), what="sign-in card")
        results.append(("program, sign-in e-mail field", type_keys(
            xtest, lambda js: app.eval("main", js), "#auth-email", main_id, keys)))
        sign_in(app)
        time.sleep(1.5)
        stand_in = app.eval("main", STAND_IN_FIELD)
        label = "program, wake-phrase field" + (" (stand-in)" if stand_in else "")
        results.append((label, type_keys(xtest, lambda js: app.eval("main", js), "#wake-phrase", main_id, keys)))
    bare = BareView()
    try:
        results.append(("bare WebKitGTK view, text field",
                        type_keys(xtest, bare.eval, "#field", bare.window()["id"], keys)))
    finally:
        bare.stop()
    print(f"key echo over {keys} keys: XTest press to the input event's handling (and to the next frame)")
    for label, (to_input, to_frame) in results:
        print(f"  {label:44s} input {describe(to_input)}")
        print(f"  {'':44s} frame {describe(to_frame)}")


# ---- cold start --------------------------------------------------------------------------------

LOADED = """
  const nav = performance.getEntriesByType('navigation')[0];
  return nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd : 0;
"""


def bench_start(runs):
    program, reference = [], []
    for run in range(runs + 1):
        base, env = fresh_env()
        started = time.time() * 1000
        app = vusk.App(env=env)
        try:
            loaded = [vusk.wait_until(lambda: app.eval(w, LOADED), what=f"{w} loaded") for w in ("main", "hud")]
            if run:  # the first start of each only warms the shared caches
                program.append(max(loaded) - started)
        finally:
            app.stop()
            shutil.rmtree(base, ignore_errors=True)
        base, env = fresh_env()
        bare = BareView(env=env)
        if run:
            reference.append(bare.loaded - bare.started - bare.interpreter)
        bare.stop()
        shutil.rmtree(base, ignore_errors=True)
    p, r = statistics.median(program), statistics.median(reference)
    print(f"cold start over {runs} runs (fresh settings and website data, after one warm-up start): start to loaded")
    print(f"  program, both pages loaded      median {p:6.0f} ms  ({', '.join(f'{v:.0f}' for v in program)})")
    print(f"  bare WebKitGTK view, its page   median {r:6.0f} ms  ({', '.join(f'{v:.0f}' for v in reference)}; Python and the binding machinery not counted)")
    print(f"  ratio {p / r:.2f}x")


# ---- history -----------------------------------------------------------------------------------

def bench_history(history_bench):
    out = subprocess.run([history_bench, "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"], capture_output=True, text=True, check=True)
    medians = {b["run_name"]: b["real_time"] for b in json.loads(out.stdout)["benchmarks"]
               if b.get("aggregate_name") == "median"}
    append, two = medians["BM_append_at_500"], medians["BM_two_key_derivations"]
    print("history append at 500 entries (median of 3 repetitions)")
    print(f"  append {append:.1f} ms, two bare key derivations {two:.1f} ms, ratio {append / two:.2f}x")


# ---- conversation ------------------------------------------------------------------------------

CONVERSATION_JWT_SECRET = "conversation-bench-secret"
BACKEND = "http://127.0.0.1:4000"
# The replies the HUD page has queued, counted at the audio node where they start.
COUNT_REPLIES = """
  if (!window.__replies) {
    window.__replies = 0;
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...args) {
      if (this.buffer && this.buffer.sampleRate === 16000) window.__replies += 1;
      return start.apply(this, args);
    };
  }
  return window.__replies;
"""


def relay_stats():
    with urllib.request.urlopen(f"{BACKEND}/realtime/stats", timeout=10) as answer:
        return json.loads(answer.read())


def x_server_pid():
    """The X server of this desktop: the Xvfb started by an ancestor of this script (with_desktop)."""
    ancestors, pid = set(), os.getpid()
    while pid > 1:
        ancestors.add(pid)
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            break
    for name in os.listdir("/proc"):
        if name.isdigit() and name_of(int(name)) in ("Xvfb", "Xorg"):
            try:
                with open(f"/proc/{name}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            if parent in ancestors:
                return int(name)
    return None


def sound_server_pid():
    """This desktop's sound server (the virtual microphone's), from its pid file."""
    try:
        with open(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pulse", "pid")) as f:
            return int(f.read().split()[0])
    except (KeyError, OSError, ValueError, IndexError):
        return None


def cpu_of(pids, seconds):
    """CPU (% of one core) of each of `pids` (a pid -> label map) over `seconds`."""
    before = {pid: cpu_ticks(pid) for pid in pids}
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    return {pid: (cpu_ticks(pid) - ticks) / CLK_TCK / elapsed * 100 for pid, ticks in before.items()}


def kind_of(pid, program):
    if pid == program:
        return "native"
    name = name_of(pid)
    return "web" if name.startswith("WebKitWebProces") else "network" if name.startswith("WebKitNetworkP") else name


def conversation_round(app_path, seconds, settle):
    """One fresh program, signed in, main window hidden, holding a conversation for `seconds`;
    answers CPU per kind of process and what the relay and the page saw of it."""
    vusk.APP = app_path
    base, env = fresh_env()
    try:
        app = vusk.App(env=env)
        try:
            sign_in(app)
            app.close_window("main")
            vusk.wait_until(lambda: not main_mapped(app), what="main window hidden")
            rest_pointer()
            app.eval("hud", COUNT_REPLIES)
            connections = len(relay_stats()["connections"])
            assert app.invoke("hud", "start_conversation_capture") == ("ok", None)
            vusk.wait_until(lambda: len(relay_stats()["connections"]) > connections, timeout=60,
                            what="the relay's connection")
            # The globe's entry and the first reply are no part of the steady conversation.
            time.sleep(settle)
            replies_before = app.eval("hud", COUNT_REPLIES)
            sent_before = relay_stats()["connections"][-1]["replies"]
            labels = {pid: kind_of(pid, app.process.pid) for pid in tree(app.process.pid)}
            for pid, label in ((x_server_pid(), "X server"), (sound_server_pid(), "sound server")):
                if pid:
                    labels[pid] = label
            figures = cpu_of(labels, seconds)
            heard = app.eval("hud", COUNT_REPLIES) - replies_before
            sent = relay_stats()["connections"][-1]["replies"] - sent_before
            uplink = relay_stats()["connections"][-1]["uplinkFrames"]
            app.invoke("hud", "hud_stop_recording")
        finally:
            app.stop()
    finally:
        shutil.rmtree(base, ignore_errors=True)
    by_kind = {}
    for pid, cpu in figures.items():
        by_kind[labels[pid]] = by_kind.get(labels[pid], 0) + cpu
    return by_kind, heard, sent, uplink


def bench_conversation(apps, seconds, settle, rounds):
    microphone = vusk.VirtualMicrophone(seconds=rounds * len(apps) * (seconds + settle + 60) + 120)
    # What the program plays goes to a speaker of its own, not into the microphone.
    vusk.run("pactl load-module module-null-sink sink_name=speaker")
    vusk.run("pactl set-default-sink speaker")
    auth = vusk.AuthStandIn(SOURCE, CONVERSATION_JWT_SECRET)
    backend = subprocess.Popen(["node", os.path.join(SOURCE, "devstack", "backend", "server.js")],
                               env=dict(os.environ, AUTH_JWT_SECRET=CONVERSATION_JWT_SECRET, PORT="4000"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = {app: [] for app in apps}
    try:
        vusk.wait_until(lambda: vusk.run(f"curl -s -o /dev/null {BACKEND}/realtime/stats").returncode == 0,
                        timeout=60, what="backend stand-in")
        auth.sign_up(EMAIL, PASSWORD, "bench")
        for round_ in range(rounds):
            for app in apps:
                by_kind, heard, sent, uplink = conversation_round(app, seconds, settle)
                results[app].append(by_kind)
                total = sum(v for k, v in by_kind.items() if k != "sound server")
                print(f"  round {round_ + 1} {app} (load {os.getloadavg()[0]:.0f}): all {total:6.1f}%  ("
                      + ", ".join(f"{k} {v:.1f}%" for k, v in sorted(by_kind.items())) + f"); replies sent {sent}, "
                      f"queued by the page {heard}, uplink frames {uplink}")
    finally:
        backend.terminate()
        backend.wait(timeout=10)
        auth.stop()
        microphone.stop()
    print(f"conversation over {seconds:.0f} s, main window hidden (CPU in % of one core, median of {rounds} "
          "rounds; 'all' is the program, its web view's processes and the X server)")
    for app in apps:
        kinds = sorted({k for r in results[app] for k in r})
        medians = {k: statistics.median(r.get(k, 0) for r in results[app]) for k in kinds}
        total = statistics.median(sum(v for k, v in r.items() if k != "sound server") for r in results[app])
        print(f"  {app}\n    all {total:6.1f}%  (" + ", ".join(f"{k} {medians[k]:.1f}%" for k in kinds) + ")")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bench", choices=("idle", "keys", "start", "history", "conversation", "all"))
    parser.add_argument("--app", default=os.environ.get("VUSK_APP") or os.path.join(SOURCE, "build", "zorvane-vusk-test"))
    parser.add_argument("--history-bench", default=os.path.join(SOURCE, "build", "bench", "history_bench"))
    parser.add_argument("--seconds", type=float, default=None,
                        help="length of each idle measurement (60 s) or conversation (30 s)")
    parser.add_argument("--settle", type=float, default=5.0, help="wait before each idle measurement")
    parser.add_argument("--keys", type=int, default=30, help="keys typed into each field")
    parser.add_argument("--runs", type=int, default=3, help="cold starts of each")
    parser.add_argument("--compare", action="append", default=[],
                        help="another build of the program whose conversation is measured in turn with --app's")
    parser.add_argument("--rounds", type=int, default=3, help="conversations of each build")
    parser.add_argument("--no-compositing", action="store_true",
                        help="turn the web views' compositing off (WEBKIT_DISABLE_COMPOSITING_MODE), beside "
                             "WebKit's default rendering that the program and the tests use")
    parser.add_argument("--glass-blurring", action="store_true",
                        help="take url() out of the main page's backdrop filter lists before the idle bench, so "
                             "that the glass blurs what is behind it")
    args = parser.parse_args()
    if args.no_compositing:
        os.environ["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    sys.stdout.reconfigure(line_buffering=True)
    vusk.APP = os.path.abspath(args.app)
    print("load average %.1f %.1f %.1f on %d cores" % (*os.getloadavg(), os.cpu_count()))
    if args.bench in ("idle", "all"):
        bench_idle(args.seconds or 60.0, args.settle, args.glass_blurring)
    if args.bench in ("keys", "all"):
        bench_keys(args.keys)
    if args.bench in ("start", "all"):
        bench_start(args.runs)
    if args.bench in ("history", "all"):
        bench_history(args.history_bench)
    if args.bench == "conversation":
        apps = [vusk.APP] + [os.path.abspath(path) for path in args.compare]
        bench_conversation(apps, args.seconds or 30.0, args.settle, args.rounds)


if __name__ == "__main__":
    main()
