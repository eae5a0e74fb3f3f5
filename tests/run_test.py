#!/usr/bin/env python3
# run_test - CI's run, .ci/run, with its legs stood in for: the Debian 13 root and the arm64 machine are made beside the gates, at the lowest priority, and end with the run
#
# usage: tests/run_test.py   (ctest runs it; needs bash, chrt and setpriv)
#
# Each case is a copy of .ci/run, .ci/lock and .ci/lib in a small tree whose gates,
# Debian 13 leg and arm64 leg are stand-ins: each says it ran, and each
# making says with what scheduling, then does as the case asks. The run is
# told it holds CI's lock already, and that the machine is x86-64.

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

# What is made ahead: the minimal Debian 13 (debian13 --machine), and the
# arm64 machine with its builds (arm64 -- .ci/arm64-builds).
# Each says with what scheduling it runs, then does as the case asks:
# MAKING_FAILS names one that exits 3, MAKING_HANGS those that wait until
# they are ended, and say so when they are.
MAKING = r"""
making() {  # name
	trap 'echo ended >"$TOP/$1.end"; exit 143' TERM
	chrt -p $$ | sed -n '1s/.*: //p' >"$TOP/$1.policy"
	echo $$ >"$TOP/$1.pid"
	echo "$1: making"
	case " ${MAKING_HANGS:-} " in
	*" $1 "*) while :; do sleep 0.1; done ;;
	esac
	[ "${MAKING_FAILS:-}" != "$1" ] || { echo "$1: no kernel"; exit 3; }
	echo "$1: made"
	exit 0
}
"""

ARM64 = "#!/usr/bin/env bash\n" + MAKING + r"""
case "$*" in
"-- .ci/arm64-builds") making arm64 ;;
"") ;;
*) echo "arm64: unexpected arguments: $*" >&2; exit 2 ;;
esac
echo "arm64 checks"
echo checks >>"$TOP/ran"
"""

# A leg that is to fail, or to wait, does so once every making has begun.
LEG = "#!/usr/bin/env bash\n" + MAKING + r"""
[ "$*" != --machine ] || making %(name)s
echo "%(name)s"
echo %(name)s >>"$TOP/ran"
if [ -n "${FAILS:-}${WAITS:-}" ]; then
	for name in $MAKINGS; do
		for _ in $(seq 200); do [ -e "$TOP/$name.pid" ] && break; sleep 0.05; done
	done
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
        for name in ("run", "lock", "lib"):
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

    def makings(self):
        """What .ci/run makes ahead here, in the order it needs them."""
        return ([] if on_debian13() else ["debian13"]) + ["arm64"]

    def policy(self, name):
        with open(os.path.join(self.top, name + ".policy")) as f:
            return f.read().strip()

    def alive(self, name):
        with open(os.path.join(self.top, name + ".pid")) as f:
            pid = int(f.read())
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        return True

    def assert_ended(self, name):
        self.wait_for(name + ".end", "the making of %s ended" % name)
        self.wait_until(lambda: not self.alive(name), "the making of %s gone after the run ended" % name)

    def test_made_beside_the_gates_and_each_leg_run_after_what_it_needs(self):
        rc, out, err = self.finish(self.start())
        self.assertEqual(rc, 0, err)
        d13 = [] if on_debian13() else ["debian13: making", "debian13: made", "debian13"]
        # What each making printed comes after the gates, before the leg
        # that needs it.
        self.assertEqual(out.splitlines(), ["gates"] + d13 + [
            "arm64: making", "arm64: made", "arm64 checks",
            "CI passed: every gate, on " + out.splitlines()[-1].split(" on ", 1)[1]], out)
        self.assertEqual(self.ran(), ["gates"] + d13[2:] + ["checks"])
        for name in self.makings():
            self.assertEqual(self.policy(name), "SCHED_IDLE", name)

    def test_a_making_that_fails_fails_the_run_before_the_leg_that_needs_it(self):
        cases = [("arm64", "making the arm64 machine and its builds", ["gates"] + ([] if on_debian13() else ["debian13"]))]
        if not on_debian13():
            cases.append(("debian13", "making the minimal Debian 13", ["gates"]))
        for name, what, ran in cases:
            with self.subTest(name):
                if os.path.exists(os.path.join(self.top, "ran")):
                    os.remove(os.path.join(self.top, "ran"))
                rc, out, err = self.finish(self.start(MAKING_FAILS=name))
                self.assertNotEqual(rc, 0)
                self.assertEqual(self.ran(), ran)
                self.assertIn("%s: no kernel" % name, out)
                self.assertIn("CI FAILED at gate: %s (status 3)" % what, err)

    def test_a_failed_gate_ends_every_making_before_the_run_ends(self):
        hanging = self.makings()
        rc, out, err = self.finish(self.start(MAKING_HANGS=" ".join(hanging), MAKINGS=" ".join(hanging),
                                              FAILS="gates"))
        self.assertNotEqual(rc, 0)
        self.assertEqual(self.ran(), ["gates"])
        self.assertNotIn("making", out)
        for name in hanging:
            self.assertTrue(os.path.exists(os.path.join(self.top, name + ".end")),
                            "the run ended before the making of %s had" % name)
        self.assertEqual(os.listdir(self.tmp), [], "left in TMPDIR")

    def test_a_run_killed_ends_every_making(self):
        hanging = self.makings()
        run = self.start(MAKING_HANGS=" ".join(hanging), MAKINGS=" ".join(hanging), WAITS="gates")
        # Its gates, left running, are killed with the group at the end.
        self.addCleanup(self.end_group, run)
        self.wait_for("waiting", "the gates started")
        run.kill()
        run.wait(timeout=10 * FACTOR)
        for name in hanging:
            self.assert_ended(name)


if __name__ == "__main__":
    raise SystemExit(unit.run())
