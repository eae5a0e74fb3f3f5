#!/usr/bin/env python3
# side_by_side_test - the arm64 checks' queue, .ci/side-by-side: as many at once as there are processors, printed in order, the first failure ends the rest
#
# usage: tests/side_by_side_test.py   (ctest runs it; needs bash and pgrep)
#
# Each case is a bash script that sources .ci/side-by-side, with a failed()
# as .ci/arm64-checks has it and an nproc that says 2, and queues stand-in
# checks: each writes what it did to a file of its own, and waits, bounded,
# for what the case needs to have happened first.

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import limits
import unit

QUEUE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), ".ci", "side-by-side")
FACTOR = limits.factor()[0]
LIMIT = 10 * FACTOR

PRELUDE = r"""set -euo pipefail
failed() {
	echo "arm64 checks FAILED at: $1" >&2
	exit 1
}
. "$QUEUE"
# Says it started, waits (bounded) for a file if asked, then ends as asked.
check() {  # name, status[, file to wait for[, seconds to sleep]]
	echo "$1 started" >>"$TOP/log"
	touch "$TOP/started.$1"
	if [ -n "${3:-}" ]; then
		for _ in $(seq $((LIMIT * 20))); do [ -e "$TOP/$3" ] && break; sleep 0.05; done
		[ -e "$TOP/$3" ] || { echo "$1: $3 never came"; return 9; }
	fi
	[ -z "${4:-}" ] || { sleep "$4" & echo $! >"$TOP/sleep.$1"; wait; }
	echo "$1 said this"
	echo "$1 ended" >>"$TOP/log"
	return "$2"
}
"""


@unittest.skipIf(not (shutil.which("bash") and shutil.which("pgrep")), "needs bash and pgrep")
class Queue(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="callback-queue-")
        self.addCleanup(shutil.rmtree, self.top, True)
        bin_dir = os.path.join(self.top, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "nproc"), "w") as f:
            f.write("#!/bin/sh\necho 2\n")
        os.chmod(os.path.join(bin_dir, "nproc"), 0o755)
        self.env = dict(os.environ, TOP=self.top, QUEUE=QUEUE, LIMIT=str(LIMIT),
                        PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))

    def run_queue(self, body):
        try:
            r = subprocess.run(["bash", "-c", PRELUDE + body], env=self.env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=3 * LIMIT)
        except subprocess.TimeoutExpired:
            self.fail("the queue did not end within %d s" % (3 * LIMIT))
        return r.returncode, r.stdout, r.stderr

    def log(self):
        with open(os.path.join(self.top, "log")) as f:
            return f.read().splitlines()

    def shown(self, out):
        """The checks' names and words, without the times of the headers."""
        return [line.rsplit(" (", 1)[0] if line.startswith("== ") else line for line in out.splitlines()]

    def test_side_by_side_and_printed_in_order(self):
        # "first" waits for "second" to have started, so the two run at once,
        # and ends last; "third" starts only once one of them has ended.
        rc, out, err = self.run_queue("""
later "first" check first 0 started.second
later "second 'quoted' one" check second 0
later "third" check third 0
run_queued
echo after
""")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.shown(out), [
            "== arm64 check: first", "first said this",
            "== arm64 check: second 'quoted' one", "second said this",
            "== arm64 check: third", "third said this", "after"])
        log = self.log()
        self.assertLess(log.index("second started"), log.index("first ended"), log)
        # Never more than two at once: the third started after one had ended.
        self.assertLess(min(log.index("first ended"), log.index("second ended")), log.index("third started"), log)

    def test_first_failure_in_order_ends_the_rest(self):
        # "second" fails at once; "first", before it, is waited for and
        # printed; "third" is running (asleep) and is ended, its sleep too;
        # "fourth" never starts.
        rc, out, err = self.run_queue("""
later "first" check first 0 started.third
later "second" check second 3
later "third" check third 0 "" 600
later "fourth" check fourth 0
run_queued
echo after
""")
        self.assertEqual(rc, 1, out)
        self.assertEqual(err.strip().splitlines()[-1], "arm64 checks FAILED at: second")
        self.assertEqual(self.shown(out), ["== arm64 check: first", "first said this",
                                           "== arm64 check: second", "second said this"])
        self.assertNotIn("fourth started", self.log())
        with open(os.path.join(self.top, "sleep.third")) as f:
            pid = int(f.read())
        deadline = time.monotonic() + LIMIT
        while self.alive(pid):
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                self.fail("the third check's sleep was left running")
            time.sleep(0.05)

    @staticmethod
    def alive(pid):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        return True


if __name__ == "__main__":
    raise SystemExit(unit.run())
