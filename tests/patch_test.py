#!/usr/bin/env python3
# patch_test - every experiment tried with GNU's patch, with a patch that takes no GNU option, and with git alone
#
# usage: tests/patch_test.py   (ctest runs it)
#
# macOS's patch is BSD's, which rejects GNU's long options, and a lab machine
# may have git but no patch. experiments/try, in a copy of the tree, must
# show the same in each case as with GNU's patch; with neither patch nor git
# it says what it needs. Skipped, exit 77, where no debugger works or
# src/callback.cpp is not the lesson's.

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import unit

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests"))
import lesson_source  # noqa: E402
from paths import shadowed  # noqa: E402

# A build and a walkthrough: about a second here, many on an emulated arm64
# machine.
LIMIT = 300
EXPERIMENTS = sorted(os.path.basename(p)[:-len(".patch")]
                     for p in glob.glob(os.path.join(TOP, "experiments", "*.patch")))

# BSD's patch, as far as try may rely on it: any long option is refused.
BSD_PATCH = """#!/bin/sh
for a in "$@"; do
	case $a in
	--*) echo "patch: unknown option -- ${a#--}" >&2; exit 2 ;;
	esac
done
exec %s "$@"
"""


def debugger():
    for d in ("gdb", "lldb"):
        if shutil.which(d) and subprocess.run(
                [sys.executable, os.path.join(TOP, "walkthrough", "run"), "-d", d, "--ready"],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=LIMIT,
                check=False).returncode == 0:
            return d
    return None


class Try(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="patch-test-")
        cls.debugger = debugger()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def tree(self):
        """A copy of what try needs."""
        top = tempfile.mkdtemp(prefix="tree-", dir=self.scratch)
        for d in ("experiments", "walkthrough"):
            shutil.copytree(os.path.join(TOP, d), os.path.join(top, d),
                            ignore=shutil.ignore_patterns("__pycache__"))
        os.mkdir(os.path.join(top, "src"))
        shutil.copy(os.path.join(TOP, "src", "callback.cpp"), os.path.join(top, "src"))
        return top

    def setUp(self):
        # The patches are the lesson's own source's.
        if lesson_source.bound():
            self.skipTest(lesson_source.bound())
        if self.debugger is None:
            self.skipTest("neither gdb nor lldb works here")

    def tried(self, top, name, path):
        try:
            p = subprocess.run([os.path.join(top, "experiments", "try"), "-d", self.debugger, name],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               env=dict(os.environ, PATH=path), timeout=LIMIT, check=False)
        except subprocess.TimeoutExpired:
            self.fail("experiments/try %s did not end within %d s" % (name, LIMIT))
        return p

    def test_each_patch(self):
        if not shutil.which("patch") or not shutil.which("git"):
            self.skipTest("needs both GNU patch and git here, to stand in for the others")
        ways = {
            "a patch that takes no GNU option":
                shadowed(self.scratch, stand_ins={"patch": BSD_PATCH % shutil.which("patch")}),
            "git alone": shadowed(self.scratch, hide=("patch",)),
        }
        top = self.tree()
        for name in EXPERIMENTS:
            want = self.tried(top, name, os.environ["PATH"])
            self.assertEqual(want.returncode, 0, want.stderr)
            for way, path in ways.items():
                with self.subTest(experiment=name, way=way):
                    p = self.tried(top, name, path)
                    self.assertEqual((p.returncode, p.stderr), (0, ""))
                    self.assertEqual(p.stdout, want.stdout)
                    self.assertEqual(sorted(os.listdir(os.path.join(top, "experiments"))),
                                     sorted(os.listdir(os.path.join(TOP, "experiments"))),
                                     "try left something beside the patches")

    def test_neither(self):
        p = self.tried(self.tree(), EXPERIMENTS[0], shadowed(self.scratch, hide=("patch", "git")))
        self.assertEqual(p.returncode, 2)
        self.assertIn("needs patch or git", p.stderr)


if __name__ == "__main__":
    sys.exit(unit.run())
