#!/usr/bin/env python3
# tidy_test - CI's clang-tidy cache, .ci/tidy: a change of any input runs the source again, a finding is never kept
#
# usage: tests/tidy_test.py   (ctest runs it; needs clang++, skipped without)
#
# Each case is a small tree with its compile database, checked by a stand-in
# clang-tidy that logs what it was run on and reports a finding in a source
# that says FINDING. clang++ preprocesses, as in CI: the stand-in says
# clang++'s version, or another where the case asks.

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import unit

TIDY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), ".ci", "tidy")

STAND_IN = r"""#!%s
import os, sys
if sys.argv[1:] == ["--version"]:
    print("Stand-in LLVM version %%s\n  build %%s" %% (os.environ["TIDY_VERSION"], os.environ.get("TIDY_BUILD", "1")))
    sys.exit(0)
source = sys.argv[-1]
with open(os.environ["TIDY_LOG"], "a") as f:
    f.write(source + "\n")
text = open(source).read()
if "FINDING" in text:
    print("%%s:1:1: warning: a finding [stand-in]" %% source)
sys.exit(1 if "FAILS" in text else 0)
""" % sys.executable


def clang_version():
    clang = shutil.which("clang++")
    if not clang:
        return None
    m = re.search(r"\bversion (\d+\.\d+\.\d+)", subprocess.run([clang, "--version"], capture_output=True, text=True,
                                                                timeout=60).stdout)
    return m.group(1) if m else None


class Tree:
    """A tree of two sources in top/tree, their compile database, and the stand-in."""

    def __init__(self, top):
        self.top, self.tree = top, os.path.join(top, "tree")
        self.build, self.cache = os.path.join(self.tree, "build"), os.path.join(top, "cache")
        os.makedirs(self.build)
        for d in ("inc1", "inc2"):
            os.makedirs(os.path.join(self.tree, d))
        self.write("a.cpp", '#include "a.hpp"\nint a() { return A; }\n')
        self.write("a.hpp", "#define A 1\n")
        self.write("b.cpp", "#include <c.hpp>\nint b() { return C; }\n")
        self.write("inc2/c.hpp", "#define C 2\n")
        self.write(".clang-tidy", "Checks: 'bugprone-*'\n")
        self.flags = {"a.cpp": [], "b.cpp": []}
        self.database()
        self.stand_in = os.path.join(top, "clang-tidy")
        with open(self.stand_in, "w") as f:
            f.write(STAND_IN)
        os.chmod(self.stand_in, 0o755)

    def write(self, name, text, mode="w"):
        with open(os.path.join(self.tree, name), mode) as f:
            f.write(text)

    def database(self):
        entries = [{"directory": self.build, "file": os.path.join(self.tree, s),
                    "arguments": ["clang++", "-std=c++17", "-I../inc1", "-I../inc2"] + extra +
                    ["-o", s + ".o", "-c", os.path.join(self.tree, s)]} for s, extra in self.flags.items()]
        with open(os.path.join(self.build, "compile_commands.json"), "w") as f:
            json.dump(entries, f)

    def tidy(self, version, build="1", sources=("a.cpp", "b.cpp")):
        """(exit status, output, the sources the stand-in was run on)."""
        log = os.path.join(self.top, "log")
        if os.path.exists(log):
            os.remove(log)
        env = dict(os.environ, TIDY_LOG=log, TIDY_VERSION=version, TIDY_BUILD=build)
        p = subprocess.run([sys.executable, TIDY, "-j", "2", "--cache", self.cache, "--tidy", self.stand_in,
                            self.build, *sources], cwd=self.tree, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=120)
        ran = set()
        if os.path.exists(log):
            with open(log) as f:
                ran = set(f.read().split())
        return p.returncode, p.stdout + p.stderr, ran


def above(t):
    with open(os.path.join(t.top, ".clang-tidy"), "w") as f:
        f.write("Checks: 'misc-*'\n")


def flag(t):
    t.flags["b.cpp"] = ["-DB=1"]
    t.database()


# (what changes between a first run and a second, what the second runs)
CHANGES = [
    ("nothing", lambda t: None, set()),
    ("a source's comment", lambda t: t.write("a.cpp", "// said again\n", "a"), {"a.cpp"}),
    ("a NOLINT mark in a header", lambda t: t.write("a.hpp", "// NOLINT\n", "a"), {"a.cpp"}),
    ("a header found first on the include path", lambda t: t.write("inc1/c.hpp", "#define C 2\n"), {"b.cpp"}),
    ("the tree's .clang-tidy", lambda t: t.write(".clang-tidy", "Checks: 'misc-*'\n"), {"a.cpp", "b.cpp"}),
    ("a .clang-tidy above the tree", above, {"a.cpp", "b.cpp"}),
    ("one source's compile command", flag, {"b.cpp"}),
]


class Tidy(unittest.TestCase):
    def setUp(self):
        self.version = clang_version()
        if not self.version:
            self.skipTest("clang++ is missing, or says no version (on Debian: apt-get install clang)")

    def test_a_changed_input_runs_again(self):
        for name, change, runs in CHANGES:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                t = Tree(top)
                rc, out, ran = t.tidy(self.version)
                self.assertEqual((rc, ran), (0, {"a.cpp", "b.cpp"}), out)
                change(t)
                rc, out, ran = t.tidy(self.version)
                self.assertEqual((rc, ran), (0, runs), out)
                self.assertIn("tidy: 2 sources, %d run, %d clean before" % (len(runs), 2 - len(runs)), out)

    def test_another_tool_runs_again(self):
        with tempfile.TemporaryDirectory() as top:
            t = Tree(top)
            t.tidy(self.version)
            # The same version number, another build of it.
            self.assertEqual(t.tidy(self.version, build="2")[::2], (0, {"a.cpp", "b.cpp"}))
            self.assertEqual(t.tidy(self.version, build="2")[::2], (0, set()))

    def test_a_finding_or_failure_is_never_kept(self):
        for name, text, said in [("a finding", "// FINDING\n", "a.cpp:1:1: warning: a finding"),
                                 ("a failure without a word", "// FAILS\n", "1 with findings")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                t = Tree(top)
                t.write("a.cpp", text, "a")
                for _ in range(2):
                    rc, out, ran = t.tidy(self.version)
                    self.assertEqual((rc, ran), (1, {"a.cpp", "b.cpp"} if _ == 0 else {"a.cpp"}), out)
                    self.assertIn(said, out)

    def test_a_source_the_database_lacks_is_run_each_time(self):
        # As the programs the tests build themselves: clang-tidy makes their
        # command from their neighbours', which is no key.
        with tempfile.TemporaryDirectory() as top:
            t = Tree(top)
            t.write("own.cpp", "int own() { return 0; }\n")
            both = ("a.cpp", "own.cpp")
            self.assertEqual(t.tidy(self.version, sources=both)[::2], (0, {"a.cpp", "own.cpp"}))
            self.assertEqual(t.tidy(self.version, sources=both)[::2], (0, {"own.cpp"}))
            t.write("own.cpp", "// FINDING\n", "a")
            rc, out, ran = t.tidy(self.version, sources=both)
            self.assertEqual((rc, ran), (1, {"own.cpp"}), out)
            self.assertIn("own.cpp:1:1: warning: a finding", out)

    def test_a_compiler_of_another_version_is_not_keyed(self):
        with tempfile.TemporaryDirectory() as top:
            t = Tree(top)
            for _ in range(2):
                rc, out, ran = t.tidy("0.0.1")
                self.assertEqual((rc, ran), (0, {"a.cpp", "b.cpp"}), out)
                self.assertIn("clang++ is not the clang of %s (version %s, not 0.0.1)" % (t.stand_in, self.version),
                              out)


if __name__ == "__main__":
    sys.exit(unit.run())
