#!/usr/bin/env python3
# edited_test - after a learner's edit of src/callback.cpp, ctest's run ends with the one line that says so
#
# usage: tests/edited_test.py   (ctest runs it, with CALLBACK_CMAKE and CALLBACK_CTEST)
#
# A scratch copy of the tree is configured with the README's tests alone and
# built; ctest then runs one of them, on the lesson's source and on an
# edited one. Its last line must be the departure, named at its line, below
# ctest's lists of the tests skipped; on the lesson's own source, no such
# line; and with the line's tool not built, none either, and no failure.

import os
import shutil
import subprocess
import tempfile
import unittest

import unit

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FACTOR = int(os.environ.get("CALLBACK_TIME_FACTOR", "1"))
CMAKE = os.environ.get("CALLBACK_CMAKE", "cmake")
CTEST = os.environ.get("CALLBACK_CTEST", "ctest")
# Configuring and building the README's tests takes about 10 s here.
LIMIT = 300 * FACTOR
TEST = "^Readme\\.ListingsAreTheSource$"


def tracked(top):
    """A copy of the tree's own files: git's list where there is one, else
    the tree without its builds."""
    p = subprocess.run(["git", "-C", TOP, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                       capture_output=True, timeout=60, check=False)
    names = [n for n in p.stdout.decode().split("\0") if n] if p.returncode == 0 else None
    if names is None:
        shutil.copytree(TOP, top, dirs_exist_ok=True, ignore=shutil.ignore_patterns("build", ".git"))
        return
    for n in names:
        src = os.path.join(TOP, n)
        if not os.path.isfile(src):
            continue
        os.makedirs(os.path.dirname(os.path.join(top, n)), exist_ok=True)
        shutil.copy2(src, os.path.join(top, n))


def step(test, what, cmd, cwd):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=LIMIT, check=False)
    except subprocess.TimeoutExpired:
        test.fail("%s took over %d s: %s" % (what, LIMIT, " ".join(cmd)))
    return p


class Ending(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="edited-test-")
        tracked(cls.top)
        cls.build = os.path.join(cls.top, "build")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def test_edit_told_last(self):
        configure = step(self, "configuring", [CMAKE, "-S", self.top, "-B", self.build, "-DCALLBACK_TESTS=ON",
                                               "-DCALLBACK_TEST_LABELS=^readme$"], self.top)
        self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)
        built = step(self, "building", [CMAKE, "--build", self.build, "-j", "2"], self.top)
        self.assertEqual(built.returncode, 0, built.stdout[-3000:] + built.stderr)

        lesson = step(self, "ctest", [CTEST, "-R", TEST], self.build)
        self.assertEqual(lesson.returncode, 0, lesson.stdout + lesson.stderr)
        self.assertNotIn("differs", lesson.stdout)

        # An exercise's kind of edit: the first call goes after the store.
        source = os.path.join(self.top, "src", "callback.cpp")
        with open(source) as f:
            text = f.read()
        first, store = "\tfunc(0);\n", "\tsavedfunc = func;\n"
        if first + store not in text:
            self.skipTest("the lesson's source has no `func(0);` right before `savedfunc = func;` to swap")
        with open(source, "w") as f:
            f.write(text.replace(first + store, store + first))
        edited = step(self, "ctest", [CTEST, "-R", TEST], self.build)
        self.assertEqual(edited.returncode, 0, edited.stdout + edited.stderr)
        last = edited.stdout.rstrip("\n").split("\n")[-1]
        self.assertTrue(last.startswith("src/callback.cpp differs from the lesson's at line "), edited.stdout)
        self.assertIn("`func(0);`", last)
        self.assertIn("(Skipped)", edited.stdout)

        # A build of some targets alone, without the tool: nothing to tell,
        # and the run stands as it is.
        os.unlink(os.path.join(self.build, "tests", "callback_lesson_source"))
        alone = step(self, "ctest", [CTEST, "-R", TEST], self.build)
        self.assertEqual(alone.returncode, 0, alone.stdout + alone.stderr)
        self.assertNotIn("differs", alone.stdout)


if __name__ == "__main__":
    raise SystemExit(unit.run())
