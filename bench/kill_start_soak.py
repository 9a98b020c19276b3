"""Kill-and-start rounds of the test build: each round starts the program, checks that both pages
loaded and answer scripts, then ends it with SIGKILL, so the next start meets whatever a killed
instance leaves behind (website data, its web and network processes on their way out, the session
bus name). Bounded: it stops after --rounds rounds.

    python3 bench/kill_start_soak.py --app build/zorvane-vusk-test --rounds 1000 --parallel 3

Each of the --parallel workers runs its share of the rounds under a private desktop of its own
(tests/integration/with_desktop: X server, session bus, configuration and data folders). A round
fails when a page does not answer `complete` with its page interface within --timeout seconds;
its errors, the program's output and the WebKit processes then alive are printed.
"""

import argparse
import json
import os
import random
import selectors
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
WITH_DESKTOP = os.path.join(SOURCE, "tests", "integration", "with_desktop")
RESULT = "soak-round "  # the workers' result lines; the desktop's own services may print too
PAGE_READY = "return document.readyState === 'complete' && !!window.__VUSK_SHELL__ && location.pathname"


def webkit_processes():
    """pid, parent pid and name of every WebKit helper process of this desktop's user folders."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/comm") as f:
                comm = f.read().strip()
            if not comm.startswith("WebKit"):
                continue
            with open(f"/proc/{name}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{name}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        if f"VUSK_TEST_TMP={os.environ.get('VUSK_TEST_TMP', '')}".encode() in env:
            found.append((int(name), ppid, comm))
    return found


class Control:
    def __init__(self, path, process):
        deadline = time.monotonic() + 30
        while True:
            sock = socket.socket(socket.AF_UNIX)
            try:
                sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                sock.close()
                if process.poll() is not None:
                    raise RuntimeError(f"program ended with {process.returncode}")
                if time.monotonic() > deadline:
                    raise RuntimeError("no control socket")
                time.sleep(0.02)
        sock.settimeout(30)
        self.sock = sock
        self.stream = sock.makefile("rw")

    def eval(self, window, js):
        self.stream.write(json.dumps({"op": "eval", "window": window, "js": js}) + "\n")
        self.stream.flush()
        line = self.stream.readline()
        if not line:
            raise RuntimeError("control connection closed")
        return json.loads(line)

    def close(self):
        self.sock.close()


def one_round(app, index, timeout):
    """Starts the program, waits for both pages, kills it. Returns (ok, details)."""
    tmp = os.environ.get("VUSK_TEST_TMP", "/tmp")
    socket_path = os.path.join(tmp, f"soak-{index}.sock")
    log_path = socket_path + ".log"
    leftovers = webkit_processes()
    started = time.monotonic()
    with open(log_path, "w") as log:
        process = subprocess.Popen([app], env=dict(os.environ, VUSK_TEST_CONTROL=socket_path), stdout=log,
                                   stderr=subprocess.STDOUT)
    details = {"leftover_webkit": leftovers}
    control = None
    ok = False
    try:
        control = Control(socket_path, process)
        errors = {}
        pending = {"main", "hud"}
        deadline = time.monotonic() + timeout
        while pending and time.monotonic() < deadline:
            for label in sorted(pending):
                reply = control.eval(label, PAGE_READY)
                if reply.get("ok") and reply.get("value"):
                    pending.discard(label)
                elif not reply.get("ok"):
                    errors.setdefault(label, {}).setdefault(reply.get("error"), 0)
                    errors[label][reply.get("error")] += 1
            if pending:
                time.sleep(0.05)
        ok = not pending
        details["seconds"] = round(time.monotonic() - started, 2)
        # Both pages share one web process, so this should stay at one.
        details["web_processes"] = sum(1 for _, ppid, comm in webkit_processes()
                                       if ppid == process.pid and comm.startswith("WebKitWebProc"))
        if not ok:
            details["not_loaded"] = sorted(pending)
            details["errors"] = errors
            details["webkit_now"] = webkit_processes()
            details["one"] = {label: control.eval(label, "return 1") for label in ("main", "hud")}
    except (RuntimeError, OSError) as error:
        details["failure"] = str(error)
    finally:
        if control:
            control.close()
        # Sometimes at once, sometimes a moment later, so the kill meets the pages at different points.
        time.sleep(random.choice((0, 0, 0.05, 0.3)))
        os.kill(process.pid, signal.SIGKILL)
        process.wait()
    if not ok:
        with open(log_path) as f:
            details["output"] = f.read()[-3000:]
    os.unlink(log_path)
    return ok, details


def worker(args):
    for index in range(args.rounds):
        ok, details = one_round(args.app, index, args.timeout)
        print(RESULT + json.dumps({"ok": ok, **details}), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", default=os.path.join(SOURCE, "build", "zorvane-vusk-test"))
    parser.add_argument("--rounds", type=int, default=1000)
    parser.add_argument("--parallel", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.app = os.path.abspath(args.app)
    if args.worker:
        return worker(args)

    parallel = max(1, min(args.parallel, args.rounds))
    shares = [args.rounds // parallel + (1 if i < args.rounds % parallel else 0) for i in range(parallel)]
    workers = [subprocess.Popen([WITH_DESKTOP, sys.executable, os.path.abspath(__file__), "--worker", "--app",
                                 args.app, "--rounds", str(share), "--timeout", str(args.timeout)],
                                stdout=subprocess.PIPE, text=True) for share in shares]
    rounds = failures = met_leftovers = failed_with_leftovers = not_shared = 0
    seconds = []
    started = time.monotonic()
    selector = selectors.DefaultSelector()
    for w in workers:
        selector.register(w.stdout, selectors.EVENT_READ)
    open_streams = len(workers)
    while open_streams:
        for key, _ in selector.select():
            line = key.fileobj.readline()
            if not line:
                selector.unregister(key.fileobj)
                open_streams -= 1
                continue
            if not line.startswith(RESULT):
                continue
            result = json.loads(line[len(RESULT):])
            rounds += 1
            if "seconds" in result:
                seconds.append(result["seconds"])
            met_leftovers += bool(result["leftover_webkit"])
            not_shared += result["ok"] and result.get("web_processes") != 1
            if not result["ok"]:
                failures += 1
                failed_with_leftovers += bool(result["leftover_webkit"])
                print(f"round {rounds} failed: {json.dumps(result, indent=1)}", flush=True)
            elif rounds % 50 == 0:
                print(f"{rounds} rounds, {failures} failed, {time.monotonic() - started:.0f} s", flush=True)
    for w in workers:
        w.wait()
    seconds.sort()
    median = seconds[len(seconds) // 2] if seconds else 0
    print(f"rounds {rounds}, failed {failures}, median start {median:.2f} s, "
          f"slowest {seconds[-1] if seconds else 0:.2f} s, {time.monotonic() - started:.0f} s in all; "
          f"{met_leftovers} starts met WebKit processes of the killed instance, {failed_with_leftovers} of them failed; "
          f"{not_shared} loaded starts had other than one web process")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
