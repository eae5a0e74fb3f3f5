#!/usr/bin/env python3
# run_test - CI's run, .ci/run, with its legs stood in for: the arm64 machine is made beside the gates, at the lowest priority, and ends with the run
#
# usage: tests/run_test.py   (ctest runs it; needs bash, chrt and setpriv)
#
# Each case is a copy of .ci/run and .ci/lock in a small tree whose gates,
# Debian 13 leg and arm64 leg are stand-ins: each says it ran, and the
# arm64 machine's making says with what scheduling, then does as the case
# asks. The run is told it holds CI's lock already, and that the machine is
# x86-64.

import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

import limits
import unit

CI = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), ".ci")
FACTOR = limits.factor()[0]

# The making: "ok" says it is made; "fails" exits 3; "hangs" waits until it
# is ended, and says so when it is.
ARM64 = r"""#!/usr/bin/env bash
if [ "${1:-}" = --machine ]; then
	trap 'echo ended >"$TOP/making.end"; exit 143' TERM
	chrt -p $$ | sed -n '1s/.*: //p' >"$TOP/policy"
	echo $$ >"$TOP/making.pid"
	echo "machine: making"
	case $MAKING in
	ok) echo "machine: made" ;;
	fails) echo "machine: no kernel"; exit 3 ;;
	hangs) while :; do sleep 0.1; done ;;
	esac
	exit 0
fi
echo "arm64 checks"
echo checks >>"$TOP/ran"
"""

# A leg that is to fail, or to wait, does so once the making has begun.
LEG = r"""#!/usr/bin/env bash
echo "%(name)s"
echo %(name)s >>"$TOP/ran"
if [ -n "${FAILS:-}${WAITS:-}" ]; then
	for _ in $(seq 200); do [ -e "$TOP/making.pid" ] && break; sleep 0.05; done
fi
[ "${FAILS:-}" != %(name)s ] || exit 1
[ "${WAITS:-}" != %(name)s ] || { touch "$TOP/waiting"; sleep 600; }
"""

UNAME = """#!/bin/sh
[ "$1" = -m ] && { echo x86_64; exit 0; }
exec /bin/uname "$@"
"""


def on_debian13():
    try:
        with open("/etc/os-release") as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except OSError:
        return False
    return "%s-%s" % (fields.get("ID", ""), fields.get("VERSION_ID", "").strip('"')) == "debian-13"


def missing():
    return [t for t in ("bash", "chrt", "ionice", "setpriv") if not shutil.which(t)]


@unittest.skipIf(missing(), "needs %s" % ", ".join(missing()))
class Run(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="callback-run-")
        self.addCleanup(shutil.rmtree, self.top, True)
        tree = os.path.join(self.top, "tree")
        os.makedirs(os.path.join(tree, ".ci"))
        for name in ("run", "lock"):
            shutil.copy(os.path.join(CI, name), os.path.join(tree, ".ci", name))
        self.write(os.path.join(tree, ".ci", "arm64"), ARM64)
        for name in ("gates", "debian13"):
            self.write(os.path.join(tree, ".ci", name), LEG % {"name": name})
        bin_dir = os.path.join(self.top, "bin")
        os.makedirs(bin_dir)
        self.write(os.path.join(bin_dir, "uname"), UNAME)
        self.run_script = os.path.join(tree, ".ci", "run")
        self.tmp = os.path.join(self.top, "tmp")
        os.makedirs(self.tmp)
        self.env = dict(os.environ, TOP=self.top, CALLBACK_CI_LOCKED="1", TMPDIR=self.tmp,
                        PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))

    @staticmethod
    def write(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def start(self, **env):
        return subprocess.Popen(["bash", self.run_script], env=dict(self.env, **env), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)

    def finish(self, run):
        try:
            out, err = run.communicate(timeout=30 * FACTOR)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            run.communicate()
            self.fail(".ci/run did not end within %d s" % (30 * FACTOR))
        return run.returncode, out, err

    def ran(self):
        try:
            with open(os.path.join(self.top, "ran")) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def wait_until(self, done, what):
        deadline = time.monotonic() + 10 * FACTOR
        while not done():
            if time.monotonic() > deadline:
                self.fail("%s: not within %d s" % (what, 10 * FACTOR))
            time.sleep(0.05)

    def wait_for(self, name, what):
        self.wait_until(lambda: os.path.exists(os.path.join(self.top, name)), what)

    @staticmethod
    def end_group(run):
        try:
            os.killpg(run.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        run.stdout.close()
        run.stderr.close()

    def making_alive(self):
        with open(os.path.join(self.top, "making.pid")) as f:
            pid = int(f.read())
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        return True

    def assert_making_ended(self):
        self.wait_for("making.end", "the machine's making ended")
        self.wait_until(lambda: not self.making_alive(), "the machine's making gone after the run ended")

    def test_made_beside_the_gates_and_checked_after_them(self):
        rc, out, err = self.finish(self.start(MAKING="ok"))
        self.assertEqual(rc, 0, err)
        legs = ["gates"] + ([] if on_debian13() else ["debian13"])
        self.assertEqual(self.ran(), legs + ["checks"])
        lines = out.splitlines()
        # The making's words come after the legs', before the checks'.
        self.assertEqual(lines[:len(legs)], legs, out)
        self.assertEqual(lines[len(legs):len(legs) + 3], ["machine: making", "machine: made", "arm64 checks"], out)
        self.assertTrue(lines[-1].startswith("CI passed: every gate, on "), out)
        with open(os.path.join(self.top, "policy")) as f:
            self.assertEqual(f.read().strip(), "SCHED_IDLE")

    def test_a_making_that_fails_fails_the_run_before_the_checks(self):
        rc, out, err = self.finish(self.start(MAKING="fails"))
        self.assertNotEqual(rc, 0)
        self.assertNotIn("checks", self.ran())
        self.assertIn("machine: no kernel", out)
        self.assertIn("CI FAILED at gate: making the arm64 machine (status 3)", err)

    def test_a_failed_gate_ends_the_making_before_the_run_ends(self):
        rc, out, err = self.finish(self.start(MAKING="hangs", FAILS="gates"))
        self.assertNotEqual(rc, 0)
        self.assertEqual(self.ran(), ["gates"])
        self.assertNotIn("machine:", out)
        self.assertTrue(os.path.exists(os.path.join(self.top, "making.end")),
                        "the run ended before the machine's making had")
        self.assertEqual(os.listdir(self.tmp), [], "left in TMPDIR")

    def test_a_run_killed_ends_the_making(self):
        run = self.start(MAKING="hangs", WAITS="gates")
        # Its gates, left running, are killed with the group at the end.
        self.addCleanup(self.end_group, run)
        self.wait_for("waiting", "the gates started")
        run.kill()
        run.wait(timeout=10 * FACTOR)
        self.assert_making_ended()


if __name__ == "__main__":
    raise SystemExit(unit.run())
