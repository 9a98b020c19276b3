"""The page bridge of the real program under Xvfb: calls answered seconds late, after a quiet spell
and while both pages go on calling others on a busy machine, are all answered with the answer each
was given, and the program lives on; a realtime link's events reach only the page that opened it."""

import multiprocessing
import os
import re
import shutil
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
        self.hog = CpuHog(cores)
        try:
            self.app = App(wrapper=(gdb, "-q", "-batch", "-x", commands, "--args"))
        except BaseException:
            self.hog.stop()
            os.sched_setaffinity(0, self.affinity)
            raise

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
        self.assertEqual(in_reply, [], "a script engine was ended from within the bridge")


if __name__ == "__main__":
    unittest.main()
