#!/usr/bin/env python3
# trace_test - the walkthrough's recorded steps of the program, in gdb and in lldb alike
#
# usage: tests/trace_test.py PROGRAM [EXPERIMENT_PROGRAM...]
#   PROGRAM: the program built unoptimised with debug information
#   (build/debug/callback); the others, experiments' builds, are only
#   compared between the two debuggers.
#
# ctest runs it on x86-64, and CI's arm64 leg on arm64. A debugger that is
# missing, or whose Python does not work, is skipped with the walkthrough's
# reason; the program's own steps, where src/callback.cpp is not the
# lesson's, with that reason. A test skipped makes it exit 77, which ctest
# reports as skipped, once the others have passed.

import json
import os
import subprocess
import sys
import unittest

import unit

from lesson_source import bound
import limits

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN = os.path.join(TOP, "walkthrough", "run")
PROGRAMS = []

# The program's run from main's first line until init returns, line by
# line: (kind, line, the call's line in its caller, the stack as
# function:line, what savedfunc holds, the lines printed so far).
LESSON = [
    ("step", 32, None, ["main:32"], "0", 0),
    ("call", 14, 32, ["init:14", "main:32"], "0", 0),
    ("step", 15, None, ["init:15", "main:32"], "0", 1),
    ("call", 24, 15, ["myfunc:24", "init:15", "main:32"], "0", 1),
    ("step", 26, None, ["myfunc:26", "init:15", "main:32"], "0", 2),
    ("step", 27, None, ["myfunc:27", "init:15", "main:32"], "0", 2),
    ("step", 16, None, ["init:16", "main:32"], "0", 2),
    # The store is line 16's, though the pc is on line 17 by then.
    ("write", 16, None, ["init:16", "main:32"], "myfunc", 2),
    ("step", 17, None, ["init:17", "main:32"], "myfunc", 2),
    ("read", 17, None, ["init:17", "main:32"], "myfunc", 2),
    ("call", 24, 17, ["myfunc:24", "init:17", "main:32"], "myfunc", 2),
    ("step", 26, None, ["myfunc:26", "init:17", "main:32"], "myfunc", 3),
    ("step", 27, None, ["myfunc:27", "init:17", "main:32"], "myfunc", 3),
    ("step", 18, None, ["init:18", "main:32"], "myfunc", 3),
    ("read", 18, None, ["init:18", "main:32"], "myfunc", 3),
    ("call", 24, 18, ["myfunc:24", "init:18", "main:32"], "myfunc", 3),
    ("step", 26, None, ["myfunc:26", "init:18", "main:32"], "myfunc", 4),
    ("step", 27, None, ["myfunc:27", "init:18", "main:32"], "myfunc", 4),
    ("step", 19, None, ["init:19", "main:32"], "myfunc", 4),
]
FOUR = "In init()!\nIn myfunc() mit 0!\nIn myfunc() mit 1!\nIn myfunc() mit 2!\n"


# One walkthrough's run, with time to spare on the slowest machine.
LIMIT = limits.seconds(120)


def ready(debugger):
    p = subprocess.run([RUN, "-d", debugger, "--ready"], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=LIMIT, check=False)
    return p.stderr.strip() if p.returncode != 0 else None


def traced(debugger, program):
    p = subprocess.run([RUN, "-d", debugger, "--json", "--trace", program], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=LIMIT, check=False)
    if p.returncode == 2:
        raise AssertionError("%s could not trace %s: %s" % (debugger, program, p.stderr.strip()))
    return [json.loads(line) for line in p.stdout.splitlines()]


def shape(record):
    return (record["kind"], record.get("line"), record.get("call_line"),
            ["%s:%s" % (f["function"], f["line"]) for f in record["stack"]],
            record["savedfunc"], record["output"].count("\n"))


class Trace(unittest.TestCase):
    traces = {}

    @classmethod
    def setUpClass(cls):
        cls.missing = {d: ready(d) for d in ("gdb", "lldb")}

    def trace(self, debugger, program):
        if self.missing[debugger]:
            self.skipTest(self.missing[debugger])
        key = (debugger, program)
        if key not in self.traces:
            self.traces[key] = traced(debugger, program)
        return self.traces[key]

    def test_the_programs_steps(self):
        why = bound()
        if why:
            self.skipTest(why)
        for debugger in ("gdb", "lldb"):
            with self.subTest(debugger=debugger):
                records = self.trace(debugger, PROGRAMS[0])
                self.assertEqual(records[0]["kind"], "start")
                self.assertEqual(os.path.realpath(records[0]["source"]),
                                 os.path.realpath(os.path.join(TOP, "src", "callback.cpp")))
                # Until init returns: main's own checks after it are lines
                # that each compiler splits its own way.
                lesson = [shape(r) for r in records[1:len(LESSON) + 1]]
                self.assertEqual(lesson, LESSON)
                self.assertEqual([r["kind"] for r in records[-2:]], ["exit", "end"])
                self.assertEqual(records[-1]["output"], FOUR)
                self.assertEqual(records[-1]["status"], 0)
                # Each line printed is there at the step after its printf: a
                # terminal's line buffering, not the end's flush.
                for r in records:
                    if r["kind"] == "step" and r["line"] == 26:
                        value = r["stack"][0]["params"]["value"]
                        self.assertTrue(r["output"].endswith("In myfunc() mit %d!\n" % value), r)
                for r in records:
                    if r["kind"] in ("read", "write"):
                        self.assertIn("[", r["instruction"])

    def test_both_debuggers_record_the_same_steps(self):
        for program in PROGRAMS:
            with self.subTest(program=os.path.relpath(program)):
                gdb = self.trace("gdb", program)
                lldb = self.trace("lldb", program)
                without = [[{k: v for k, v in r.items() if k != "instruction"} for r in t]
                           for t in (gdb, lldb)]
                self.assertEqual(without[0], without[1])


if __name__ == "__main__":
    PROGRAMS[:] = sys.argv[1:]
    if not PROGRAMS:
        sys.exit("usage: tests/trace_test.py PROGRAM [EXPERIMENT_PROGRAM...]")
    sys.exit(unit.run())
