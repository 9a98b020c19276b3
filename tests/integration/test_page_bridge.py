"""The page bridge of the real program under Xvfb: calls answered seconds late, after a quiet spell
and while both pages go on calling others on a busy machine, are all answered with the answer each
was given, and the program lives on; a realtime link's events reach only the page that opened it."""

import base64
import hashlib
import multiprocessing
import os
import re
import shutil
import socket
import sys
import threading
import time
import unittest

from vusk import TMP, App, cannot_run, wait_until

# WebKit reads the pages' messages in a script context of its own, which it ends after ten idle
# seconds. Late calls answered well after such a quiet spell outlive the context their messages
# came in; the pages' other calls come in just before the answers.
QUIET_S = 13
LATE_MS = 14_000
ROUNDS = 3
LATE_PER_ROUND = 20
CORES = 2


def _burn(stop):
    while not stop.is_set():
        pass


class CpuHog:
    """Two busy processes for each of the cores the program is held to."""

    def __init__(self, cores):
        self.stop_event = multiprocessing.Event()
        self.workers = [multiprocessing.Process(target=_burn, args=(self.stop_event,), daemon=True)
                        for _ in range(2 * len(cores))]
        for worker in self.workers:
            worker.start()
            os.sched_setaffinity(worker.pid, cores)

    def stop(self):
        self.stop_event.set()
        for worker in self.workers:
            worker.join(timeout=10)
            if worker.is_alive():
                worker.kill()


# The program runs under gdb, which prints where each script engine (a JSC VM) of the program's
# own process is ended. The crash this guards against was an engine ended from within the bridge's
# reply to a page, and it came only now and then; where an engine ends shows the fault every time.
GDB_COMMANDS = """
set pagination off
set confirm off
set breakpoint pending on
handle SIGPIPE SIG32 SIG33 SIG34 SIG35 nostop noprint pass
break 'JSC::VM::~VM()'
commands
bt 20
echo [end of engine]\\n
cont
end
run
"""

# Starts `count` late calls; window.lateCalls keeps each one's outcome: "ok", or what came instead.
START_LATE = """
  window.lateCalls = window.lateCalls || {};
  for (let i = 0; i < %(count)d; i++) {
    const key = '%(round)d-' + i;
    const value = { round: %(round)d, index: i, text: 'späte Antwort ' + key + ' \\u0000 end' };
    window.lateCalls[key] = null;
    // Every other one is answered from the worker thread itself, not through the main loop.
    window.__VUSK_SHELL__.invoke('test_answer_later', { ms: %(ms)d + i * 20, value, from_worker: i %% 2 === 1 })
      .then((answer) => {
              const same = answer && answer.round === value.round && answer.index === i && answer.text === value.text;
              window.lateCalls[key] = same ? 'ok' : answer;
            },
            (error) => { window.lateCalls[key] = 'rejected: ' + String(error); });
  }
  return true;
"""

# Calls answered at once (and one refused), many of them, for `ms` milliseconds.
CHATTER = """
  const until = performance.now() + %(ms)d;
  let answered = 0, wrong = 0;
  while (performance.now() < until) {
    const calls = [];
    for (let i = 0; i < 10; i++) {
      calls.push(window.__VUSK_SHELL__.invoke('test_answer_later', { ms: 0, value: [i, 'now'] })
        .then((v) => (v[0] === i && v[1] === 'now' ? answered++ : wrong++), () => wrong++));
      calls.push(window.__VUSK_SHELL__.invoke('no_such_command')
        .then(() => wrong++, (e) => (e === 'Command no_such_command not found' ? answered++ : wrong++)));
    }
    await Promise.all(calls);
  }
  return { answered, wrong };
"""


class LateAnswersTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        gdb = shutil.which("gdb")
        if not gdb:
            cannot_run("gdb is not installed")
        commands = os.path.join(TMP, f"gdb-{time.monotonic_ns()}.txt")
        with open(commands, "w") as f:
            f.write(GDB_COMMANDS)
        # The program, its web processes and the hog share the same few cores.
        cores = set(sorted(os.sched_getaffinity(0))[:CORES])
        self.affinity = os.sched_getaffinity(0)
        os.sched_setaffinity(0, cores)
        # The hog starts once the program is up: what it must load under the debugger is no part of
        # the check, and on a busy machine it took longer than the harness waits for a start.
        try:
            self.app = App(wrapper=(gdb, "-q", "-batch", "-x", commands, "--args"))
        except BaseException:
            os.sched_setaffinity(0, self.affinity)
            raise
        self.hog = CpuHog(cores)

    def tearDown(self):
        self.hog.stop()
        os.sched_setaffinity(0, self.affinity)
        self.app.stop()

    def ended_engines(self):
        """The backtraces of the script engines ended so far."""
        return re.findall(r"hit Breakpoint 1,.*?\[end of engine\]", self.app.output(), re.S)

    def alive(self):
        self.assertNotIn("received signal", self.app.output())
        self.assertIsNone(self.app.process.poll(), self.app.output()[-5000:])

    def test_calls_answered_seconds_late_after_a_quiet_spell_under_load(self):
        for round_ in range(ROUNDS):
            for window in ("main", "hud"):
                self.app.eval(window, START_LATE % {"count": LATE_PER_ROUND, "round": round_, "ms": LATE_MS})
            # Nothing asks the pages anything meanwhile: the test's own scripts would keep WebKit's
            # context in use.
            time.sleep(QUIET_S)
            self.alive()
            for window in ("main", "hud"):
                chatter = self.app.eval(window, CHATTER % {"ms": 1500})
                self.assertGreater(chatter["answered"], 0)
                self.assertEqual(chatter["wrong"], 0, chatter)
            for window in ("main", "hud"):
                outcomes = wait_until(
                    lambda: (lambda o: o if all(o.values()) else None)(self.app.read(window, "return window.lateCalls")),
                    timeout=60, what=f"late answers in {window}")
                self.assertEqual({key: value for key, value in outcomes.items() if value != "ok"}, {})
            self.alive()
        engines = self.ended_engines()
        # WebKit did end its context during the quiet spells, so the late answers met the case.
        self.assertGreater(len(engines), 0, "no script engine ended: the quiet spells were too short")
        in_reply = [engine for engine in engines if "page_bridge.cpp" in engine]
        print(f"late calls answered: {ROUNDS * LATE_PER_ROUND * 2}; script engines ended: {len(engines)}, "
              f"from within the bridge: {len(in_reply)}", file=sys.stderr)
        self.assertEqual(in_reply, [], "a script engine was ended from within the bridge")


class RelayStandIn:
    """A WebSocket relay on loopback that answers one connection's handshake, sends `frames` (text
    frames) and a binary one, then waits for the client's Close and answers it."""

    def __init__(self, frames):
        self.frames = frames
        self.server = socket.create_server(("127.0.0.1", 0))
        self.server.settimeout(60)
        self.url = "ws://127.0.0.1:%d/realtime" % self.server.getsockname()[1]
        self.closed_by_client = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @staticmethod
    def _frame(opcode, payload):
        head = bytes([0x80 | opcode])
        if len(payload) < 126:
            head += bytes([len(payload)])
        else:
            head += bytes([126]) + len(payload).to_bytes(2, "big")
        return head + payload

    def _serve(self):
        try:
            connection, _ = self.server.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(60)
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                request += chunk
            key = re.search(rb"Sec-WebSocket-Key: *(\S+)", request).group(1)
            accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
            connection.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            for text in self.frames:
                connection.sendall(self._frame(0x1, text.encode()))
            connection.sendall(self._frame(0x2, bytes(range(64))))
            # The client's frames are masked; only the opcode of each is read here.
            while True:
                try:
                    data = connection.recv(4096)
                except OSError:
                    return
                if not data:
                    return
                if data[0] & 0x0F == 0x8:
                    self.closed_by_client.set()
                    connection.sendall(self._frame(0x8, b""))
                    return

    def stop(self):
        self.server.close()
        self.thread.join(timeout=10)


LISTEN = """
  window.linkEvents = [];
  await window.__VUSK_SHELL__.listen('realtime_link', (e) => window.linkEvents.push(e.payload));
  return true;
"""


class LinkEventsTest(unittest.TestCase):
    def setUp(self):
        self.app = App()
        self.relay = RelayStandIn(['{"audio":"AAAA"}', "BBBB"])

    def tearDown(self):
        self.relay.stop()
        self.app.stop()

    def test_only_the_page_that_opened_a_link_hears_of_it(self):
        for window in ("main", "hud"):
            self.assertTrue(self.app.eval(window, LISTEN))
        self.assertEqual(self.app.invoke("hud", "realtime_open", {"url": self.relay.url, "link": "t1"}), ("ok", None))
        kinds = lambda: [(event["type"], event.get("text", event.get("binary"))) for event in
                         self.app.read("hud", "return window.linkEvents")]
        wait_until(lambda: len(kinds()) >= 4, timeout=30, what="the link's frames in the HUD page")
        self.assertEqual(self.app.invoke("hud", "realtime_close", {"link": "t1"}), ("ok", None))
        wait_until(lambda: kinds()[-1][0] == "close", timeout=30, what="the link's close in the HUD page")
        self.assertTrue(self.relay.closed_by_client.wait(30))
        self.assertEqual(kinds(), [("open", None), ("message", '{"audio":"AAAA"}'), ("message", "BBBB"),
                                   ("message", base64.b64encode(bytes(range(64))).decode()), ("close", None)])
        # The main page, listening all along, heard nothing of it, nor did its deliveries run there.
        self.assertEqual(self.app.read("main", "return window.linkEvents"), [])


if __name__ == "__main__":
    unittest.main()
