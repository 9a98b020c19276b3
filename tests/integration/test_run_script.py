"""scripts/run and scripts/setup as a user meets them: a run ends with the program or on SIGTERM,
and takes its stand-ins and whatever a step still runs with it; a first set-up with no registry
in reach stops at once and says why.

scripts/run is run in a copy of the tree whose set-up, build, program and stand-ins are small
stand-ins of their own that write down their process ids, so that each case sees what is left."""

import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from vusk import wait_until

SOURCE = os.environ.get("VUSK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

SETUP = """#!/bin/bash
# As npm does, the work runs in a process of its own below the set-up.
if [ -f "$TREE/stall-setup" ]; then sleep 300 & echo $! > "$TREE/setup-child.pid"; wait; fi
"""
PROGRAM = """#!/bin/bash
echo $$ > "$TREE/program.pid"
trap 'echo terminated > "$TREE/program.end"; exit 0' TERM
while [ ! -f "$TREE/quit" ]; do sleep 0.1; done
echo quit > "$TREE/program.end"
"""
STAND_IN = """require('fs').writeFileSync(`${process.env.TREE}/${require('path').basename(__dirname)}.pid`, String(process.pid));
setInterval(() => {}, 1000);
"""


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A child of this test that ended stays a zombie until it is reaped.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="vusk-run-")
        self.addCleanup(shutil.rmtree, self.tree, ignore_errors=True)
        os.makedirs(os.path.join(self.tree, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "run"), os.path.join(self.tree, "scripts", "run"))
        self.write("scripts/setup", SETUP, executable=True)
        self.write("scripts/build", "#!/bin/bash\n", executable=True)
        self.write("build/zorvane-vusk", PROGRAM, executable=True)
        self.write("build/zorvane-vusk.desktop", "")
        for service in ("auth", "backend"):
            self.write(f"devstack/{service}/server.js", STAND_IN)
        self.process = None

    def tearDown(self):
        # Whatever a failed case left behind, by the ids it wrote down.
        for name in os.listdir(self.tree):
            if name.endswith(".pid"):
                with contextlib.suppress(OSError, ValueError):
                    os.kill(self.pid(name[:-4]), signal.SIGKILL)
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def write(self, name, text, executable=False):
        path = os.path.join(self.tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        if executable:
            os.chmod(path, 0o755)

    def pid(self, name):
        with open(os.path.join(self.tree, f"{name}.pid")) as f:
            return int(f.read())

    def start(self):
        env = dict(os.environ, TREE=self.tree, HOME=self.tree, XDG_DATA_HOME=os.path.join(self.tree, "data"),
                   AUTH_JWT_SECRET="secret", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
        self.process = subprocess.Popen([os.path.join(self.tree, "scripts", "run")], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def program_running(self):
        self.start()
        wait_until(lambda: all(os.path.exists(os.path.join(self.tree, f"{n}.pid")) for n in ("program", "auth", "backend")),
                   what="the program and its stand-ins")
        return [self.pid(n) for n in ("program", "auth", "backend")]

    def assert_ended(self, pids):
        wait_until(lambda: not any(alive(pid) for pid in pids), timeout=15, what="everything the run started to end")

    def test_the_program_ending_ends_the_run_and_its_stand_ins(self):
        pids = self.program_running()
        self.write("quit", "")
        self.assertEqual(self.process.wait(timeout=15), 0)
        self.assert_ended(pids)

    def test_sigterm_ends_the_program_its_stand_ins_and_the_run(self):
        pids = self.program_running()
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(timeout=15), 128 + signal.SIGTERM)
        self.assert_ended(pids)
        with open(os.path.join(self.tree, "program.end")) as f:
            self.assertEqual(f.read().strip(), "terminated", "the program was asked to quit, not killed")

    def test_sigterm_during_the_set_up_ends_what_the_set_up_runs(self):
        self.write("stall-setup", "")
        self.start()
        wait_until(lambda: os.path.exists(os.path.join(self.tree, "setup-child.pid")), what="the set-up at work")
        child = self.pid("setup-child")
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(timeout=15), 128 + signal.SIGTERM)
        self.assert_ended([child])
        self.assertFalse(os.path.exists(os.path.join(self.tree, "program.pid")))


class SetupScriptTest(unittest.TestCase):
    def test_a_first_set_up_with_the_npm_registry_out_of_reach_stops_at_once_and_says_why(self):
        tree = tempfile.mkdtemp(prefix="vusk-setup-")
        self.addCleanup(shutil.rmtree, tree, ignore_errors=True)
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "setup"), os.path.join(tree, "scripts", "setup"))
        for project in ("ui", "devstack/backend"):
            os.makedirs(os.path.join(tree, project))
            for name in ("package.json", "package-lock.json"):
                shutil.copy(os.path.join(SOURCE, project, name), os.path.join(tree, project, name))
        # Nothing listens on the discard port of loopback: the registry cannot be reached.
        env = dict(os.environ, npm_config_registry="http://127.0.0.1:9/", npm_config_cache=os.path.join(tree, "npm-cache"))
        try:
            done = subprocess.run([os.path.join(tree, "scripts", "setup")], env=env, capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("scripts/setup still waited for the registry after 60 s")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("scripts/setup: the npm registry (http://127.0.0.1:9/) cannot be reached", done.stderr)
        self.assertIn("the first run needs the package registries", done.stderr)
        self.assertFalse(os.path.exists(os.path.join(tree, "ui", "node_modules")))


if __name__ == "__main__":
    unittest.main()
