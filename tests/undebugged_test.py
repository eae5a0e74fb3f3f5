#!/usr/bin/env python3
# undebugged_test - experiments/try and exercises/check on a machine without gdb and lldb
#
# usage: tests/undebugged_test.py
#
# Each case runs the tool as a child, in a copy of the tree, with a PATH
# that lacks the debuggers (tests/paths.py), and holds what it prints and
# its exit status: try shows the plain run, names the drawn page and exits
# 3; check judges what the run itself shows, names what it could not judge,
# and exits 0 or 1 on what it judged, 2 only where it judged nothing;
# walkthrough/page, which cannot draw, names the pages drawn already. The
# cases that hold the lesson's own output are skipped where src/callback.cpp
# is not the lesson's, with that reason, and the test then exits 77.

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import unit

import solutions
from lesson_source import bound
from paths import shadowed

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# A compile and a few runs of the program, on a machine busy with other work.
LIMIT = 120
NONE = "watching it needs gdb or lldb (on Debian or Ubuntu: apt-get install gdb)"

# Each exercise's properties, in order, and whether the run itself shows it.
PROPERTIES = {
    "register-only": [
        ("init calls no handler", False),
        ("savedfunc is written once, by init, before any call", False),
        ("main calls the handler with 0, 1 and 2, each time through savedfunc", False),
        ("the program is not killed", True),
        ("the output is the four lines", True),
        ("the exit status is 0", True),
    ],
    "hand-over": [
        ("init is as it was: func(0), one store, then two calls through savedfunc", False),
        ("myfunc stores otherfunc in savedfunc during the call with 1", False),
        ("the call with 2 goes through savedfunc to otherfunc", False),
        ("otherfunc paces the run as myfunc does: it takes one character", True),
        ("the program is not killed", True),
        ("the output ends with otherfunc's line", True),
        ("the exit status is 0", True),
    ],
    "no-handler": [
        ("the store is out: savedfunc is never written", False),
        ("init tests savedfunc where the calls with 1 and 2 were", False),
        ("only the call with 0 is made, and only its lines are written", False),
        ("the program is not killed", True),
        ("standard error gets one line, saying that no handler was stored", True),
        ("the exit status is 0", True),
    ],
}


def readme_run(name):
    """The plain run in the README's answer for experiment name: from "Run,
    output to a file:" to the walkthrough's first line."""
    with open(os.path.join(TOP, "README.md"), encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"<!-- checked: try %s -->\n```console\n(.*?)```" % re.escape(name), text, re.S)
    if block is None:
        raise AssertionError("README.md has no answer of experiments/try %s" % name)
    run = re.search(r"^(Run, output to a file:.*?)^The walkthrough, in ", block.group(1), re.S | re.M)
    if run is None:
        raise AssertionError("README.md's answer of experiments/try %s shows no run" % name)
    return run.group(1)


class Undebugged(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="undebugged-test-")
        for d in ("src", "experiments", "exercises", "walkthrough"):
            shutil.copytree(os.path.join(TOP, d), os.path.join(cls.top, d))
        cls.path = shadowed(cls.top, ("gdb", "lldb"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def tool(self, tool, *args, path=None):
        env = dict(os.environ, PATH=path or self.path)
        try:
            return subprocess.run([os.path.join(self.top, tool)] + list(args), cwd=self.top,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                                  timeout=LIMIT, check=False)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s %s did not end within %d s" % (tool, " ".join(args), LIMIT)) from None

    def answer(self, patch):
        """src/callback.cpp with a patch from the tree applied, in a file of its own."""
        fd, out = tempfile.mkstemp(suffix=".cpp", dir=self.top)
        os.close(fd)
        # The options GNU's and BSD's patch share, as experiments/try gives them.
        subprocess.run(["patch", "-s", "-f", "-F", "0", "-r", out + ".rejected", "-o", out, "-i",
                        os.path.join(TOP, patch), os.path.join(TOP, "src", "callback.cpp")],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=LIMIT, check=True)
        return out

    def test_try_shows_the_run(self):
        if bound():
            self.skipTest(bound())
        names = sorted(n[:-len(".patch")] for n in os.listdir(os.path.join(TOP, "experiments")) if n.endswith(".patch"))
        self.assertTrue(names)
        for name in names:
            for args in ([name], ["--page", name]):
                with self.subTest(args=args):
                    p = self.tool("experiments/try", *args)
                    self.assertEqual(p.returncode, 3, p.stdout + p.stderr)
                    page = "walkthrough/pages/%s.html" % name
                    self.assertEqual(p.stdout, readme_run(name) + "The walkthrough, drawn on a machine with gdb: %s\n"
                                     "At the terminal: build/experiments/%s/callback\n" % (page, name))
                    self.assertEqual(p.stderr, "try: %s, so the run was not watched%s\n"
                                     % (NONE, " and no page was drawn" if "--page" in args else ""))
                    self.assertTrue(os.path.isfile(os.path.join(TOP, page)), page)

    def test_try_without_the_one_asked_for(self):
        if bound():
            self.skipTest(bound())
        # The other debugger is there, but not the one -d names.
        for asked in ("gdb", "lldb"):
            with self.subTest(asked=asked):
                p = self.tool("experiments/try", "-d", asked, "no-store", path=shadowed(self.top, (asked,)))
                self.assertEqual(p.returncode, 3, p.stdout + p.stderr)
                self.assertTrue(p.stdout.startswith("Run, output to a file: killed by SIGSEGV"), p.stdout)
                self.assertEqual(p.stderr, "try: %s was not found (on Debian or Ubuntu: apt-get install %s), "
                                 "so the run was not watched\n" % (asked, asked))

    def test_check_judges_the_run(self):
        if bound():
            self.skipTest(bound())
        # (exercise, answer, exit status, the properties judged not met).
        # All that could be judged met is not a pass: 3, the solutions and a
        # wrong answer the run alone cannot tell alike.
        rows = [
            ("register-only", "teacher/solutions/register-only.patch", 3, []),
            ("hand-over", "teacher/solutions/hand-over.patch", 3, []),
            ("no-handler", "teacher/solutions/no-handler.patch", 3, []),
            ("register-only", "tests/exercises/register-only-by-name.patch", 3, []),
            ("register-only", "tests/exercises/register-only-out-of-order.patch", 1,
             ["the output is the four lines"]),
            ("hand-over", "tests/exercises/hand-over-no-pace.patch", 1,
             ["otherfunc paces the run as myfunc does: it takes one character"]),
            ("hand-over", None, 1, ["otherfunc paces the run as myfunc does: it takes one character",
                                    "the output ends with otherfunc's line"]),
            ("no-handler", "tests/exercises/no-handler-exit.patch", 1, ["the exit status is 0"]),
            ("no-handler", "experiments/no-store.patch", 1,
             ["the program is not killed", "standard error gets one line, saying that no handler was stored",
              "the exit status is 0"]),
        ]
        for exercise, patch, status, unmet in rows:
            with self.subTest(exercise=exercise, answer=patch):
                if solutions.missing(patch):
                    self.skipTest(solutions.missing(patch))
                source = self.answer(patch) if patch else os.path.join(TOP, "src", "callback.cpp")
                p = self.tool("exercises/check", "--json", exercise, source)
                self.assertEqual((p.returncode, p.stderr), (status, ""), p.stdout)
                lines = [json.loads(line) for line in p.stdout.splitlines()]
                self.assertEqual(lines[0], {"kind": "check", "exercise": exercise, "source": source,
                                            "debugger": None, "unwatched": NONE})
                props = [line for line in lines if line["kind"] == "property"]
                self.assertEqual([(x["property"], x["judged"]) for x in props], PROPERTIES[exercise])
                self.assertEqual([x["property"] for x in props if x["met"] is False], unmet)
                for x in props:
                    if not x["judged"]:
                        self.assertEqual((x["met"], x["seen"], x["hint"]), (None, None, None), x)
                unjudged = [prop for prop, plain in PROPERTIES[exercise] if not plain]
                verdict = lines[-1]
                self.assertEqual(verdict, {"kind": "verdict", "verdict": "not met" if unmet else "all judged met",
                                           "not_met": len(unmet), "not_judged": unjudged, "why": None,
                                           "status": status})

                words = self.tool("exercises/check", exercise, source)
                self.assertEqual(words.returncode, status)
                self.assertEqual(words.stdout.splitlines()[0],
                                 "check: %s, %s, not watched: %s; %d of its properties cannot be judged "
                                 "without it" % (exercise, source, NONE, len(unjudged)))
                for prop in unjudged:
                    self.assertIn("\nnot judged: %s\n" % prop, words.stdout)
                self.assertTrue(words.stdout.endswith(
                    "check: %s; %d not judged, which need the debugger's events\n"
                    % ("%d not met" % len(unmet) if unmet else "all judged met", len(unjudged))), words.stdout)

    def test_check_draws_no_page(self):
        if bound():
            self.skipTest(bound())
        if solutions.missing("teacher/solutions/register-only.patch"):
            self.skipTest(solutions.missing("teacher/solutions/register-only.patch"))
        source = self.answer("teacher/solutions/register-only.patch")
        p = self.tool("exercises/check", "--page", "register-only", source)
        self.assertEqual(p.returncode, 3, p.stdout + p.stderr)
        self.assertEqual(p.stderr, "check: no page was drawn: drawing the run needs the debugger too\n")
        self.assertNotIn("The page:", p.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.top, "build", "exercises", "register-only.html")))

    def test_page_names_the_drawn_pages(self):
        p = self.tool("walkthrough/page", sys.executable)
        self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
        self.assertEqual(p.stderr, "walkthrough: needs gdb or lldb (on Debian or Ubuntu: apt-get install gdb)\n"
                         "page: no page was written\n"
                         "page: the runs of the program and of each experiment, drawn on a machine with gdb, are in "
                         "walkthrough/pages/\n")

    def test_check_judges_nothing(self):
        # What cannot be built leaves nothing to judge, debugger or not.
        source = os.path.join(self.top, "broken.cpp")
        with open(source, "w") as f:
            f.write("int main() { return missing; }\n")
        p = self.tool("exercises/check", "--json", "register-only", source)
        self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
        verdict = json.loads(p.stdout.splitlines()[-1])
        self.assertEqual((verdict["verdict"], verdict["not_judged"]), ("cannot judge", None))
        self.assertIn("does not compile", verdict["why"])

    def test_check_without_the_one_asked_for(self):
        for asked in ("gdb", "lldb"):
            with self.subTest(asked=asked):
                p = self.tool("exercises/check", "--json", "-d", asked, "register-only",
                              path=shadowed(self.top, (asked,)))
                header = json.loads(p.stdout.splitlines()[0])
                self.assertEqual((header["debugger"], header["unwatched"]),
                                 (asked, "%s was not found (on Debian or Ubuntu: apt-get install %s)"
                                  % (asked, asked)))
                # Never 0: what needs the debugger is not judged.
                self.assertIn(p.returncode, (1, 3), p.stdout + p.stderr)


if __name__ == "__main__":
    sys.exit(unit.run())
