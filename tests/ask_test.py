#!/usr/bin/env python3
# ask_test - experiments/try --ask at a real terminal: the question before any run, the answer kept and held to the run
#
# usage: tests/ask_test.py   (ctest runs it)
#
# In a scratch copy of the tree, without a debugger (the answer is judged by
# the runs alone): each experiment of the table is asked, answered as typed
# at a terminal, and the verdict must be the one its run earns, against the
# unchanged program's. Nothing runs before the answer is in; standard input
# that is not a terminal, or a terminal closed unanswered, ends it with 2.

import os
import pty
import select
import subprocess
import time
import unittest

import lesson_source
import paths
import unit
from tools_test import tree_copy

FACTOR = int(os.environ.get("CALLBACK_TIME_FACTOR", "1"))
# Two builds and two runs of the program, without a debugger.
LIMIT = 120 * FACTOR
PROMPT = b"Your answer (1-4): "


class Terminal:
    """experiments/try's arguments run at a pseudo-terminal of their own."""

    def __init__(self, test, top, env, *args):
        self.test = test
        self.master, slave = pty.openpty()
        self.p = subprocess.Popen([os.path.join(top, "experiments", "try")] + list(args), stdin=slave,
                                  stdout=slave, stderr=slave, env=env, close_fds=True, start_new_session=True)
        os.close(slave)
        test.addCleanup(self.close)
        self.shown = b""

    def close(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait(10)
        os.close(self.master)

    def until(self, text):
        """What the terminal shows once text is on it; fails at the limit."""
        end = time.monotonic() + LIMIT
        while text not in self.shown:
            left = end - time.monotonic()
            if left <= 0:
                self.test.fail("no %r within %d s; the terminal showed:\n%s" % (text, LIMIT, self.shown.decode()))
            ready, _, _ = select.select([self.master], [], [], min(left, 0.5))
            if ready:
                try:
                    data = os.read(self.master, 4096)
                except OSError:  # the other end is gone
                    data = b""
                if not data:
                    self.test.fail("try ended without %r; the terminal showed:\n%s" % (text, self.shown.decode()))
                self.shown += data
        return self.shown

    def type(self, keys):
        os.write(self.master, keys)

    def status(self):
        try:
            return self.p.wait(LIMIT)
        except subprocess.TimeoutExpired:
            self.test.fail("try did not end within %d s" % LIMIT)


class Ask(unittest.TestCase):
    def setUp(self):
        if lesson_source.bound():
            self.skipTest(lesson_source.bound())
        self.top = tree_copy(self, ("src", "experiments", "walkthrough"))
        self.env = dict(os.environ, PATH=paths.shadowed(self.top, hide=("gdb", "lldb")))

    def test_answers_held_to_the_run(self):
        # (experiment, what is typed, the verdict): store-first's output is
        # the unchanged program's; no-store's run is killed; second-handler
        # prints another line. A wrong key is asked again.
        rows = [
            ("store-first", [b"1\r"], "Right: it was 1, the same as the unchanged program"),
            ("no-store", [b"1\r"], "Not so: it was 3, it is killed before it ends."),
            ("no-store", [b"x\r", b"3\r"], "Right: it was 3, it is killed before it ends."),
            ("second-handler", [b"2\r"], "Right: it was 2, other lines"),
        ]
        for name, keys, verdict in rows:
            with self.subTest(experiment=name, keys=keys):
                out = os.path.join(self.top, "build", "experiments", name, "out.txt")
                if os.path.exists(out):
                    os.unlink(out)
                t = Terminal(self, self.top, self.env, "--ask", name)
                shown = t.until(PROMPT)
                self.assertIn(b"What will the changed program do", shown)
                self.assertNotIn(b"Run, output to a file", shown)
                self.assertFalse(os.path.exists(out), "the changed program ran before the answer")
                for k in keys[:-1]:
                    t.type(k)
                    t.until(b"A number from 1 to 4, then Enter.\r\n" + PROMPT)
                t.type(keys[-1])
                shown = t.until(b"At the terminal: ").decode()
                self.assertEqual(t.status(), 3, shown)
                said = "You said: %s. " % keys[-1].decode().strip()
                self.assertIn(said, shown)
                self.assertLess(shown.index("Run, output to a file"), shown.index(said))
                self.assertIn(verdict, shown)
                with open(os.path.join(self.top, "build", "experiments", name, "answer.txt")) as f:
                    self.assertTrue(f.read().startswith(keys[-1].decode().strip() + ". "))

    def test_no_answer(self):
        # Not a terminal: said, and nothing built. A terminal that ends
        # unanswered (Ctrl-D): said, and nothing run.
        p = subprocess.run([os.path.join(self.top, "experiments", "try"), "--ask", "store-first"],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, env=self.env,
                           timeout=LIMIT, check=False)
        self.assertEqual((p.returncode, p.stdout), (2, ""), p.stderr)
        self.assertIn("--ask asks at a terminal, and standard input is not one", p.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.top, "build", "experiments", "store-first")))
        t = Terminal(self, self.top, self.env, "--ask", "store-first")
        t.until(PROMPT)
        t.type(b"\x04")
        t.until(b"no answer, so nothing was run")
        self.assertEqual(t.status(), 2)
        self.assertFalse(os.path.exists(os.path.join(self.top, "build", "experiments", "store-first", "out.txt")))


if __name__ == "__main__":
    raise SystemExit(unit.run())
