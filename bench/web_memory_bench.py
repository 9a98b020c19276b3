#!/usr/bin/python3
"""Memory of the web process that hosts both pages over many dictations: its RSS every 25
dictations and again after a minute at rest. Prints figures; asserts nothing.

    tests/integration/with_desktop python3 bench/web_memory_bench.py [--dictations 300] [--entries 300]

Signed in with the main window hidden. A dictation is what the pages are told of one: the events
`listening_started` (push-to-talk), `listening_phase`, `listening_stopped` and `transcript_final`,
emitted through the page interface, which delivers them to every window as the native side does;
the History page then lists and uploads a local history of --entries entries. Every 25th dictation
also shows the main window for a visit to the History page and hides it again, toggles the overlay
switch (a settings save) and holds a voice-wake conversation whose realtime session the backend
refuses. At the end the main window is shown
again, and the figure taken 10 s later.

It starts devstack/auth on its port and a small backend on the hosted endpoint's port (4000), so
run it where those are free (with_desktop gives it a network namespace as root).
"""

import argparse
import json
import os
import secrets
import sys
import threading
import time
from http.server import ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))
os.environ.setdefault("VUSK_APP", os.path.join(SOURCE, "build", "zorvane-vusk-test"))

from vusk import App, AuthStandIn, CloudHistoryHandler, write_history_file, app_window, submit_sign_in, wait_until  # noqa: E402

EMAIL, PASSWORD = "bench@example.com", "benchmark-pass"
EVERY = 25
uploads = []


class Backend(CloudHistoryHandler):
    """The cloud history calls; a realtime session request is refused."""

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path.startswith("/history/sync"):
            uploads.append(len(json.loads(body)["entries"]))
            self.answer(200, b"{}")
        else:
            self.answer(500, b'{"error":"no realtime here"}')

    def do_GET(self):
        self.answer(200, json.dumps({"entries": [0] * (uploads[-1] if uploads else 0)}).encode())


def children(root):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == root:
                        found.append(int(name))
            except OSError:
                pass
    return found


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def web_process(root):
    for pid in children(root):
        with open(f"/proc/{pid}/comm") as f:
            if f.read().strip().startswith("WebKitWebProces"):
                return pid
    raise RuntimeError("no web process")


DICTATION = """
  const shell = window.__VUSK_SHELL__;
  await shell.emit('listening_started', { mode: 'push-to-talk' });
  await shell.emit('listening_phase', { phase: 'user' });
  await new Promise((done) => setTimeout(done, 150));
  await shell.emit('listening_stopped', {});
  await shell.emit('transcript_final', { text: 'dictation %d' });
"""

VISIT = """
  document.querySelector('.nav-btn[data-nav="%s"]')?.click();
  await new Promise((done) => setTimeout(done, 600));
"""

# Two overlay toggles (one save once the 250 ms have passed) and a conversation.
EXTRAS = """
  const shell = window.__VUSK_SHELL__;
  const overlay = document.getElementById('overlay-enabled');
  for (let i = 0; i < 2; i += 1) {
    overlay.checked = !overlay.checked;
    overlay.dispatchEvent(new Event('change'));
  }
  await new Promise((done) => setTimeout(done, 400));
  await shell.emit('wake', { source: 'voice' });
  await shell.emit('listening_started', { mode: 'conversation' });
  await shell.emit('listening_phase', { phase: 'user' });
  const chunk = btoa(String.fromCharCode(...new Uint8Array(3200)));
  for (let i = 0; i < 20; i += 1) {
    await shell.emit('audio_chunk', chunk);
    await new Promise((done) => setTimeout(done, 20));
  }
  await shell.emit('listening_stopped', {});
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dictations", type=int, default=300)
    parser.add_argument("--entries", type=int, default=300)
    parser.add_argument("--idle", type=float, default=60)
    args = parser.parse_args()

    auth = AuthStandIn(SOURCE, secrets.token_urlsafe(32))
    server = ThreadingHTTPServer(("127.0.0.1", 4000), Backend)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    app = None
    try:
        user_id = auth.sign_up(EMAIL, PASSWORD, "bench")["id"]
        write_history_file(user_id, args.entries, time.strftime("%Y-%m-%dT%H:%M:%S.123456+00:00", time.gmtime()))

        app = App()
        submit_sign_in(app, EMAIL, PASSWORD)
        wait_until(lambda: app.eval("main", "return document.querySelectorAll('#pills-ptt kbd').length === 3"),
                   what="workspace")
        app.close_window("main")
        wait_until(lambda: not (app_window(app.process.pid, "main") or {}).get("mapped"), what="main window hidden")
        web = web_process(app.process.pid)
        time.sleep(5)
        print(f"web process {web}; native {app.process.pid}")
        print(f"{'dictations':>10} {'web RSS MB':>11} {'native RSS MB':>14}")
        print(f"{0:>10} {rss_mb(web):>11.1f} {rss_mb(app.process.pid):>14.1f}", flush=True)
        for n in range(1, args.dictations + 1):
            before = len(uploads)
            app.eval("main", DICTATION % n)
            wait_until(lambda: len(uploads) > before, timeout=60, interval=0.01, what="upload")
            if n % EVERY == 0:
                # A visit to the History page: the main window is shown for it and hidden again.
                app.tray("show")
                wait_until(lambda: (app_window(app.process.pid, "main") or {}).get("mapped"), what="main window shown")
                app.eval("main", VISIT % "history")
                app.eval("main", VISIT % "shortcuts")
                app.close_window("main")
                wait_until(lambda: not (app_window(app.process.pid, "main") or {}).get("mapped"), what="main window hidden")
                app.eval("main", EXTRAS)
                print(f"{n:>10} {rss_mb(web):>11.1f} {rss_mb(app.process.pid):>14.1f}", flush=True)
        time.sleep(args.idle)
        print(f"{'idle':>10} {rss_mb(web):>11.1f} {rss_mb(app.process.pid):>14.1f}  after {args.idle:.0f} s at rest")
        app.tray("show")
        wait_until(lambda: (app_window(app.process.pid, "main") or {}).get("mapped"), what="main window shown")
        time.sleep(10)
        print(f"{'shown':>10} {rss_mb(web):>11.1f} {rss_mb(app.process.pid):>14.1f}  10 s after showing the main window")
    finally:
        if app:
            app.stop()
        server.shutdown()
        auth.stop()


if __name__ == "__main__":
    main()
