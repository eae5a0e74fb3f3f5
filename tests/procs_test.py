#!/usr/bin/env python3
# procs_test - walkthrough/procs.py on real processes, with /proc and without, and the exercises' check without /proc and pidfd_open
#
# usage: tests/procs_test.py   (ctest runs it)
#
# Where /proc is missing (macOS, the BSDs) the helper asks ps(1) and POSIX
# calls instead, and the check waits for the program's end on a pipe in
# place of Linux's pidfd. Here /proc and os.pidfd_open are hidden from the
# helper, so that its other way runs on this machine. Exits 77 where a
# debugger is missing, naming it, once the rest has run.

import contextlib
import io
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import lesson_source
import solutions

import unit

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "walkthrough"))
import procs  # noqa: E402

LIMIT = 60


@contextlib.contextmanager
def hidden(proc):
    """The helper without /proc and os.pidfd_open, when `proc` is False;
    counts its calls of ps."""
    saved = procs.PROC, procs.pidfd_open, procs.ps, getattr(os, "pidfd_open", None)
    calls = []

    def ps(*args):
        calls.append(args)
        return saved[2](*args)

    def refused(*args):
        raise AssertionError("pidfd_open was called, with /proc hidden")

    if not proc:
        procs.PROC = os.path.join(tempfile.gettempdir(), "no-proc-here")
        procs.pidfd_open = None
        if saved[3] is not None:
            os.pidfd_open = refused
    procs.ps = ps
    try:
        yield calls
    finally:
        procs.PROC, procs.pidfd_open, procs.ps = saved[:3]
        if saved[3] is not None:
            os.pidfd_open = saved[3]


def gone(pid):
    """Whether `pid` has ended: no such process, or a zombie."""
    p = subprocess.run(["ps", "-o", "stat=", "-p", str(pid)], capture_output=True, text=True,
                       timeout=LIMIT, check=False)
    return p.stdout.strip() == "" or p.stdout.strip().startswith("Z")


def settled(ask, ok):
    """Calls `ask()` until `ok` holds for its answer, for at most 5 seconds; its last answer."""
    deadline = time.monotonic() + 5
    while True:
        got = ask()
        if ok(got) or time.monotonic() > deadline:
            return got
        time.sleep(0.01)


class Helper(unittest.TestCase):
    def test_state_and_wchan(self):
        # (command, its state, whether it sleeps in a pipe's read)
        table = [(["sleep", "60"], "S", False), (["cat"], "S", True),
                 ([sys.executable, "-c", "while True: pass"], "R", None)]
        for proc in (True, False):
            for cmd, state, in_read in table:
                with self.subTest(proc=proc, cmd=cmd[0]), hidden(proc) as calls:
                    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
                    try:
                        self.assertEqual(settled(lambda: procs.state(p.pid), lambda s: s == state), state)
                        if in_read is not None:
                            # Asleep once more, should it have woken since.
                            where = settled(lambda: procs.wchan(p.pid), bool)
                            self.assertTrue(where)
                            self.assertEqual(procs.in_pipe_read(where), in_read, where)
                        if proc:
                            self.assertEqual(calls, [])
                        else:
                            self.assertIsNone(procs.syscall(p.pid))
                            self.assertIsNone(procs.fd_target(p.pid, 0))
                            self.assertNotEqual(calls, [])
                    finally:
                        p.kill()
                        p.wait()
                        p.stdin.close()

    def test_end_session(self):
        # A session with a process group of its own inside, as a debugger
        # puts the program it runs in one.
        script = ("import os\n"
                  "pid = os.fork()\n"
                  "if pid == 0:\n"
                  "    os.setpgid(0, 0)\n"
                  "    os.execvp('sleep', ['sleep', '60'])\n"
                  # Set on both sides, as a shell does; once the child has
                  # exec'd, its own call has set it and the parent's is refused.
                  "try:\n"
                  "    os.setpgid(pid, pid)\n"
                  "except PermissionError:\n"
                  "    pass\n"
                  "print(pid, flush=True)\n"
                  "os.execvp('sleep', ['sleep', '60'])\n")
        for proc in (True, False):
            with self.subTest(proc=proc), hidden(proc):
                p = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, text=True, start_new_session=True)
                try:
                    other = int(p.stdout.readline())
                    self.assertNotEqual(os.getpgid(other), p.pid)
                    both = sorted([p.pid, other])
                    self.assertEqual(settled(lambda: sorted(procs.session(p.pid)), lambda s: s == both),
                                     both)
                    procs.end_session(p.pid)
                    self.assertEqual(p.wait(timeout=LIMIT), -signal.SIGKILL)
                    self.assertTrue(settled(lambda: gone(other), bool), "left running: %d" % other)
                    self.assertEqual(procs.session(p.pid), [])
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                    p.stdout.close()

    def test_end_session_its_leader_gone(self):
        # The debugger has exited, and the program's child, in a process
        # group of its own, runs on in its session: the launcher's end of
        # the session finds it by the session's id all the same.
        script = ("import os\n"
                  "pid = os.fork()\n"
                  "if pid == 0:\n"
                  "    os.setpgid(0, 0)\n"
                  "    os.execvp('sleep', ['sleep', '60'])\n"
                  "print(pid, flush=True)\n")
        for proc in (True, False):
            with self.subTest(proc=proc), hidden(proc) as calls:
                p = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, text=True, start_new_session=True)
                other = None
                try:
                    other = int(p.stdout.readline())
                    self.assertEqual(p.wait(timeout=LIMIT), 0)
                    self.assertEqual(settled(lambda: procs.session(p.pid), lambda s: s == [other]), [other])
                    procs.end_session(p.pid)
                    self.assertTrue(settled(lambda: gone(other), bool), "left running: %d" % other)
                    self.assertEqual(procs.session(p.pid), [])
                    self.assertEqual(calls != [], not proc, calls)
                finally:
                    if other is not None and not gone(other):
                        os.kill(other, signal.SIGKILL)
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                    p.stdout.close()


def ready(debugger):
    p = subprocess.run([sys.executable, os.path.join(TOP, "walkthrough", "run"), "-d", debugger,
                        "--ready"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=LIMIT, check=False)
    return None if p.returncode == 0 else p.stderr.strip()


def check_module():
    return unit.tool(os.path.join(TOP, "exercises", "check"), "check")


class Check(unittest.TestCase):
    """exercises/check hand-over judges the pacing without /proc and pidfd_open."""

    # (answer, whether it paces the run, what is seen where it does not)
    ANSWERS = [("teacher/solutions/hand-over.patch", True, None),
               ("tests/exercises/hand-over-no-pace.patch", False, "ended without waiting"),
               ("tests/exercises/hand-over-paused.patch", False, "ended without waiting")]

    def judged(self, debugger):
        # The answers' patches are the lesson's own source's.
        if lesson_source.bound():
            self.skipTest(lesson_source.bound())
        why = ready(debugger)
        if why is not None:
            self.skipTest(why)
        check = check_module()
        with tempfile.TemporaryDirectory() as d:
            for patch, paces, seen in self.ANSWERS:
                with self.subTest(answer=os.path.basename(patch)):
                    if solutions.missing(patch):
                        self.skipTest(solutions.missing(patch))
                    source = os.path.join(d, "callback.cpp")
                    subprocess.run(["patch", "--quiet", "--fuzz=0", "-o", source, "-i",
                                    os.path.join(TOP, patch), os.path.join(TOP, "src", "callback.cpp")],
                                   stdin=subprocess.DEVNULL, check=True, timeout=LIMIT)
                    out = io.StringIO()
                    with hidden(False) as calls, contextlib.redirect_stdout(out):
                        status = check.main(["check", "-d", debugger, "hand-over", source])
                    said = out.getvalue()
                    self.assertEqual(status, 0 if paces else 1, said)
                    self.assertIn("%s: otherfunc paces the run" % ("met" if paces else "not met"), said)
                    if seen is not None:
                        self.assertIn(seen, said)
                    self.assertTrue(any("stat=" in a for args in calls for a in args), calls)

    def test_gdb(self):
        self.judged("gdb")

    def test_lldb(self):
        self.judged("lldb")


if __name__ == "__main__":
    sys.exit(unit.run())
