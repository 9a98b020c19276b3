#!/usr/bin/python3
"""The cloud sync of a full history (500 entries) in the real program's web view: from the
`transcript_final` event to the upload arriving at the backend, next to the cost of one key
derivation in the same web view. Prints figures; asserts nothing.

    tests/integration/with_desktop env VUSK_APP=build/zorvane-vusk-test python3 bench/history_sync_bench.py

It starts devstack/auth on its port and a small recording backend on the hosted endpoint's port
(4000), so run it where those are free (with_desktop gives it a network namespace as root).
"""

import json
import os
import secrets
import statistics
import sys
import threading
import time
from http.server import ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))
os.environ.setdefault("VUSK_APP", os.path.join(SOURCE, "build", "zorvane-vusk-test"))

from vusk import App, AuthStandIn, CloudHistoryHandler, write_history_file, submit_sign_in, wait_until  # noqa: E402

ENTRIES = 500
RUNS = 7
EMAIL, PASSWORD = "bench@example.com", "benchmark-pass"
uploads = []


class Backend(CloudHistoryHandler):
    """Answers the page's cloud calls and notes when each upload has fully arrived."""

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        uploads.append((time.monotonic(), len(json.loads(body)["entries"]), len(body)))
        self.answer(200, b"{}")

    def do_GET(self):
        self.answer(200, json.dumps({"entries": [0] * (uploads[-1][1] if uploads else 0)}).encode())


def main():
    auth = AuthStandIn(SOURCE, secrets.token_urlsafe(32))
    server = ThreadingHTTPServer(("127.0.0.1", 4000), Backend)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    app = None
    try:
        user_id = auth.sign_up(EMAIL, PASSWORD, "bench")["id"]
        write_history_file(user_id, ENTRIES, "2026-12-16T10:00:00.123456789+00:00")

        app = App()
        submit_sign_in(app, EMAIL, PASSWORD)
        wait_until(lambda: app.eval("main", "return document.querySelectorAll('#pills-ptt kbd').length === 3"), what="workspace")

        derive = app.eval("main", """
          const times = [];
          const bytes = (t) => new TextEncoder().encode(t);
          for (let i = 0; i < 7; i += 1) {
            const start = performance.now();
            const material = await crypto.subtle.importKey('raw', bytes('user'), 'PBKDF2', false, ['deriveKey']);
            await crypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: bytes('zorvane-cloud-1-user'), iterations: 100000 },
                                          material, { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
            times.push(performance.now() - start);
          }
          return times;
        """)
        listing = app.eval("main", """
          const times = [];
          for (let i = 0; i < 5; i += 1) {
            const start = performance.now();
            await window.__VUSK_SHELL__.invoke('history_list', {});
            times.push(performance.now() - start);
          }
          return times;
        """)

        syncs = []
        for _ in range(RUNS):
            before = len(uploads)
            start = time.monotonic()
            app.eval("main", "await window.__VUSK_SHELL__.emit('transcript_final', {text: 'bench'})")
            wait_until(lambda: len(uploads) > before, timeout=120, interval=0.005, what="upload")
            arrived, count, size = uploads[-1]
            assert count == ENTRIES, count
            syncs.append((arrived - start) * 1000)
            time.sleep(1.0)

        derivation = statistics.median(derive)
        print(f"one PBKDF2 derivation (100,000 iterations) in the web view: median {derivation:.1f} ms "
              f"(min {min(derive):.1f}, max {max(derive):.1f}, n={len(derive)})")
        print(f"history_list of {ENTRIES} entries from the page: median {statistics.median(listing):.1f} ms")
        print(f"sync of {ENTRIES} entries, transcript_final to upload arrived ({size / 1024:.0f} KiB): "
              f"median {statistics.median(syncs):.0f} ms (min {min(syncs):.0f}, max {max(syncs):.0f}, n={RUNS})")
        print(f"a derivation per entry would add about {ENTRIES * derivation / 1000:.1f} s to each sync")
    finally:
        if app:
            app.stop()
        server.shutdown()
        auth.stop()


if __name__ == "__main__":
    main()
