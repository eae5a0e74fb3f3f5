#!/usr/bin/env python3
# tools_test - the four tools' usage, their answer to bad input, and what a failed or stopped build leaves
#
# usage: tests/tools_test.py   (ctest runs it; a compiler's failure is faked, no debugger runs)
#
# walkthrough/run, walkthrough/page, experiments/try and exercises/check:
# --help prints the usage to standard output and exits 0; a bad option or
# argument exits 2 with the whole usage on standard error, never a traceback
# nor the exit 1 that says the program failed; the usage names every option
# the tool reads. What a tool builds reaches its place whole or not at all.

import difflib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import lesson_source
import paths
import unit

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = ("walkthrough/run", "walkthrough/page", "experiments/try", "exercises/check")
LIMIT = 60
FACTOR = int(os.environ.get("CALLBACK_TIME_FACTOR", "1"))

# A compiler that writes half a program where it was told to, then fails,
# or has the tool that ran it ended by a signal first (FAKE_CXX).
FAKE_CXX = """#!/bin/sh
while [ $# -gt 0 ]; do
	[ "$1" = -o ] && out=$2
	shift
done
printf 'half a program' >"$out"
case $FAKE_CXX in
term) kill -TERM "$PPID" ;;
kill) kill -KILL "$PPID" ;;
esac
exit 1
"""


def run(tool, *args, env=None, top=TOP):
    return subprocess.run([os.path.join(top, tool)] + list(args), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=LIMIT, env=env, check=False)


def tree_copy(test, folders):
    """A scratch copy of those folders of the tree, gone when the test ends."""
    top = tempfile.mkdtemp(prefix="tools-test-")
    test.addCleanup(shutil.rmtree, top, ignore_errors=True)
    for d in folders:
        shutil.copytree(os.path.join(TOP, d), os.path.join(top, d))
    return top


def usage_of(tool):
    p = run(tool, "--help")
    return p.stdout


class Usage(unittest.TestCase):
    def test_help(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                p = run(tool, "--help")
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assertTrue(p.stdout.startswith("usage: %s " % tool), p.stdout)
                self.assertIn("\n       %s --help\n" % tool, p.stdout)

    def test_bad_input(self):
        # (tool, arguments): each a usage error.
        # A program that is there: a bad limit must be refused before any run.
        operand = {"walkthrough/run": sys.executable, "walkthrough/page": sys.executable,
                   "experiments/try": "store-first", "exercises/check": "hand-over"}
        table = [(tool, args) for tool, x in operand.items()
                 for args in ([], ["--frobnicate", x], ["-d", "dbx", x], ["-d"])]
        table += [("walkthrough/run", ["-t", t, sys.executable])
                  for t in ("nan", "NaN", "inf", "-inf", "1e999", "0", "-0", "-1", "abc", "", "0x10")]
        table += [("walkthrough/run", ["PROGRAM", "-t"]), ("walkthrough/run", ["a", "b"]),
                  ("walkthrough/run", ["--trace", "PROGRAM"]), ("walkthrough/run", ["-s", "S", "PROGRAM"]),
                  ("walkthrough/page", ["a", "b"]), ("walkthrough/page", ["-o"]),
                  ("experiments/try", ["store-first", "cleared"]),
                  ("exercises/check", ["nonesuch"]), ("exercises/check", ["hand-over", "a", "b"])]
        for tool, args in table:
            with self.subTest(tool=tool, args=args):
                p = run(tool, *args)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertEqual(p.stdout, "")
                self.assertTrue(p.stderr.endswith(usage_of(tool)), p.stderr)
                self.assertNotIn("Traceback", p.stderr)

    def test_readme_synopsis_is_the_usage(self):
        # The README's synopsis of the walkthrough's two tools: their usage
        # lines but --help, in order.
        with open(os.path.join(TOP, "README.md")) as f:
            block = re.search(r"<!-- checked: synopsis walkthrough -->\n```\n(.*?)```", f.read(), re.S)
        self.assertIsNotNone(block, "README.md: no synopsis block")
        usage = []
        for tool in ("walkthrough/run", "walkthrough/page"):
            lines = [l.replace("usage: ", "", 1).strip() for l in usage_of(tool).splitlines()]
            usage += [l for l in lines if l != tool + " --help"]
        self.assertEqual(block.group(1).splitlines(), usage)

    def test_every_option_in_the_usage(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                with open(os.path.join(TOP, tool)) as f:
                    text = f.read()
                if tool.endswith("try"):
                    letters = re.search(r"getopts ([\w:]+) opt", text).group(1).replace(":", "")
                    read = {"-" + c for c in letters} | set(re.findall(r"^\t(--[a-z-]+)\)", text, re.M))
                else:
                    parser = text[text.index("def arguments("):]
                    parser = parser[:parser.index("\ndef ", 1)]
                    read = set(re.findall(r'"(--?[a-z][a-z-]*)"', parser))
                # And those its header tells of.
                header = text[:text.index("\n\n")]
                read |= set(re.findall(r"^#   (--?[a-z][a-z-]*)", header, re.M))
                self.assertGreater(len(read), 1)
                usage = usage_of(tool)
                for opt in sorted(read):
                    self.assertRegex(usage, r"(?<![\w-])%s(?![\w-])" % re.escape(opt), opt)


class TimeLimit(unittest.TestCase):
    """experiments/try keeps the run's time limit itself: with no timeout(1)
    on PATH, as on stock macOS, the run is shown; a run still going at its
    limit (30 s, here 2) is stopped there, and said so, with nothing of it left running (nor of
    the watch, which is the script's own loop). Without
    a debugger, so that the run is all there is."""

    def setUp(self):
        if lesson_source.bound():
            self.skipTest(lesson_source.bound())
        self.top = tree_copy(self, ("src", "experiments", "walkthrough"))
        self.env = dict(os.environ, PATH=paths.shadowed(self.top, hide=("timeout", "gdb", "lldb")))

    def test_without_timeout(self):
        p = run("experiments/try", "store-first", env=self.env, top=self.top)
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertIn("Run, output to a file: exit 0\nThe file holds:\nIn init()!\n", p.stdout)

    def test_stopped_at_its_limit(self):
        # The handler reads until it gets a character, which /dev/null never gives.
        with open(os.path.join(self.top, "src", "callback.cpp")) as f:
            source = f.read().splitlines(keepends=True)
        looped = [l.replace("(void)std::getchar();", "while (std::getchar() == EOF) {}") for l in source]
        self.assertNotEqual(looped, source)
        with open(os.path.join(self.top, "experiments", "forever.patch"), "w") as f:
            f.writelines(difflib.unified_diff(source, looped, "a/src/callback.cpp", "b/src/callback.cpp"))
        # The limit's own length is a setting; 2 s is enough to be past the run's start.
        p = subprocess.run([os.path.join(self.top, "experiments/try"), "forever"], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=LIMIT * FACTOR,
                           env=dict(self.env, CALLBACK_TRY_LIMIT="2"), check=False)
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertIn("Run, output to a file: still running after 2 seconds, so try stopped it\n", p.stdout)
        left = [l for l in subprocess.run(["ps", "-eo", "args="], capture_output=True, text=True,
                                          check=True).stdout.splitlines()
                if self.top in l]
        self.assertEqual(left, [])


class Build(unittest.TestCase):
    """A build that fails, or whose tool is ended on the way, leaves what
    was in place as it was: never half a program."""

    def setUp(self):
        self.top = tree_copy(self, ("src", "experiments", "exercises", "walkthrough"))
        self.bin = os.path.join(self.top, "fake-bin")
        os.mkdir(self.bin)
        with open(os.path.join(self.bin, "c++"), "w") as f:
            f.write(FAKE_CXX)
        os.chmod(os.path.join(self.bin, "c++"), 0o755)
        self.tmp = os.path.join(self.top, "tmp")
        os.mkdir(self.tmp)

    def env(self, how):
        return dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], FAKE_CXX=how,
                    TMPDIR=self.tmp)

    def test_try(self):
        # The experiment's patch is the lesson's own source's.
        if lesson_source.bound():
            self.skipTest(lesson_source.bound())
        # (how the compiler ends, try's exit status, whether a hidden file may be left)
        table = [("fail", 2, False), ("term", 128 + signal.SIGTERM, False), ("kill", -signal.SIGKILL, True)]
        built = os.path.join(self.top, "build", "experiments", "store-first")
        os.makedirs(built)
        program = os.path.join(built, "callback")
        for how, status, leftover in table:
            with self.subTest(how=how):
                with open(program, "w") as f:
                    f.write("the program built before")
                p = run("experiments/try", "store-first", env=self.env(how), top=self.top)
                self.assertEqual(p.returncode, status, p.stderr)
                with open(program) as f:
                    self.assertEqual(f.read(), "the program built before")
                hidden = [n for n in os.listdir(built) if n.startswith(".")]
                if not leftover:
                    self.assertEqual(hidden, [])
                for n in hidden:
                    os.unlink(os.path.join(built, n))
                # The patched source beside it is whole.
                with open(os.path.join(built, "callback.cpp")) as f:
                    self.assertTrue(f.read().endswith("}\n"))

    def test_check(self):
        # (how the compiler ends, the check's exit status)
        table = [("fail", 2), ("term", 128 + signal.SIGTERM)]
        source = os.path.join(self.top, "src", "callback.cpp")
        for how, status in table:
            with self.subTest(how=how):
                p = run("exercises/check", "--page", "hand-over", source, env=self.env(how), top=self.top)
                self.assertEqual(p.returncode, status, p.stderr)
                if how == "fail":
                    self.assertIn("does not compile", p.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.top, "build")))
                # Its scratch folder is gone with it.
                self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    sys.exit(unit.run())
