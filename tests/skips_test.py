#!/usr/bin/env python3
# skips_test - CI's check of a run's skipped tests, .ci/skips, given ctest's output and log by hand
#
# usage: tests/skips_test.py   (ctest runs it; needs bash)
#
# Each case is a run as ctest reports it: its output, whose "(Skipped)" lines
# name the skipped tests, and its LastTest.log, which holds each test's
# output and so the reason of its skip.

import os
import subprocess
import tempfile
import unittest

SKIPS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), ".ci", "skips")


def gtest(name, skipped=None):
    """A GoogleTest test's block of LastTest.log, skipped with that reason or passed."""
    lines = ["[ RUN      ] %s" % name]
    if skipped is None:
        lines.append("[       OK ] %s (1 ms)" % name)
    else:
        lines += ["/src/tests/facts_test.cpp:363: Skipped"] + skipped.split("\n")
        lines.append("[  SKIPPED ] %s (2 ms)" % name)
    return name, lines


def script(name, said):
    """A test of ctest's own, a script that exits 77 to be skipped, and what it printed."""
    return name, ["test_one (__main__.Page) ... skipped 'no browser'", "", "OK (skipped=1)", said]


def logs(tests, skipped):
    """ctest's output and its LastTest.log for `tests`, of which `skipped` were skipped."""
    log = ["Start testing: Dec 25 06:25 UTC", "----------------------------------------------------------"]
    for i, (name, output) in enumerate(tests, 1):
        log += ["%d/%d Testing: %s" % (i, len(tests), name), "%d/%d Test: %s" % (i, len(tests), name),
                'Command: "callback_tests" "--gtest_filter=%s"' % name, "Output:",
                "----------------------------------------------------------",
                "Running main() from ./googletest/src/gtest_main.cc"] + output
        log += ["<end of output>", "Test time =   0.02 sec", "----------------------------------------------------------",
                "Test Passed." if name not in skipped else "Test Pass Reason:",
                '"%s" end time: Dec 25 06:25 UTC' % name, "----------------------------------------------------------", ""]
    out = ["%d/%d Test #%d: %s ...   %s" % (i, len(tests), i, name, "***Skipped" if name in skipped else "Passed")
           for i, (name, _) in enumerate(tests, 1)]
    out += ["", "100%% tests passed, 0 tests failed out of %d" % len(tests)]
    if skipped:
        out += ["", "The following tests did not run:"]
        out += ["\t%3d - %s (Skipped)" % (i, name) for i, (name, _) in enumerate(tests, 1) if name in skipped]
    return "\n".join(out) + "\n", "\n".join(log) + "\n"


GCC = "Facts/NullCall.AsTheReadmeSays/Gcc12O2Crashes"
GDB = "Facts.Gdb13TakesAPasteAsOneLine"
PAGE = "Walkthrough.Page"
OTHER = "Facts.VersionsAreThisDebiansPackages"
ON_13 = "written for g++ 12; this is g++ 14.2"

# (name, tests, those skipped, the machine, more allowed, passes, what it names)
CASES = [
    ("nothing skipped", [gtest(GCC), gtest(OTHER)], [], "x86_64", None, True, ""),
    ("a version-bound skip with its reason", [gtest(GCC, ON_13), gtest(OTHER)], [GCC], "x86_64", None, True, ""),
    ("every version-bound skip of Debian 13",
     [gtest(GCC, ON_13), gtest(GDB, "written for gdb 13.1; this is gdb 16.3"),
      gtest("Facts.Lldb14OnDebian12StartsWithATraceback",
            "written for lldb 14 on Debian 12; this is lldb 19.1 on Debian 13")],
     [GCC, GDB, "Facts.Lldb14OnDebian12StartsWithATraceback"], "x86_64", None, True, ""),
    ("a reason as GoogleTest 1.16 writes it, an empty line after",
     [gtest(GCC, ON_13 + "\n"), gtest(OTHER)], [GCC], "x86_64", None, True, ""),
    ("another test skipped",
     [gtest(GCC, ON_13), gtest(OTHER, "the README lists the versions of Debian 12 and 13, not of this machine")],
     [GCC, OTHER], "x86_64", None, False, OTHER + ": the README lists"),
    ("an allowed test skipped for another reason", [gtest(GCC, "g++ was not found")], [GCC], "x86_64", None,
     False, GCC + ": g++ was not found"),
    ("an allowed test skipped for the version it was written for",
     [gtest(GCC, "written for g++ 14; this is g++ 12.2")], [GCC], "x86_64", None, False, GCC),
    ("an allowed reason with more after it", [gtest(GCC, ON_13 + "\nand more")], [GCC], "x86_64", None, False,
     GCC + ": " + ON_13 + " / and more"),
    # The reason is the skipped test's own, not another's in the same log.
    ("an allowed reason, but another test's", [gtest(GCC), gtest(OTHER, ON_13)], [GCC], "x86_64", None, False,
     GCC + ": (no reason found"),
    ("a skip with no output in the log", [], [GCC], "x86_64", None, False, GCC + ": (no reason found"),
    ("the page without a browser, on arm64",
     [script(PAGE, "skipped: python3-selenium is missing (on Debian: apt-get install chromium chromium-driver python3-selenium; on Ubuntu: snap install chromium, and apt-get install python3-selenium)")],
     [PAGE], "aarch64", None, True, ""),
    ("the page without a browser, on x86-64",
     [script(PAGE, "skipped: python3-selenium is missing (on Debian: apt-get install chromium chromium-driver python3-selenium; on Ubuntu: snap install chromium, and apt-get install python3-selenium)")],
     [PAGE], "x86_64", None, False, PAGE + ": skipped: python3-selenium is missing"),
    ("a skip allowed for the run alone",
     [gtest("Lesson.EveryBlockEnteredInPageOrder", "the README's commands use CMake presets, which need CMake 3.25")],
     ["Lesson.EveryBlockEnteredInPageOrder"], "x86_64",
     "* Lesson.EveryBlockEnteredInPageOrder the README's commands use CMake presets, which need CMake 3\\.25",
     True, ""),
]


class Skips(unittest.TestCase):
    def test_allowed_by_name_and_reason(self):
        for name, tests, skipped, machine, more, passes, names in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                # A log with nothing of the skipped test but its line in ctest's output.
                out, log = logs(tests, skipped) if tests else logs([gtest(OTHER)], [])
                if not tests:
                    out += "\nThe following tests did not run:\n\t126 - %s (Skipped)\n" % GCC
                paths = [os.path.join(tmp, "out"), os.path.join(tmp, "LastTest.log")]
                for path, text in zip(paths, (out, log)):
                    with open(path, "w") as f:
                        f.write(text)
                env = dict(os.environ, CALLBACK_CI_MACHINE=machine)
                p = subprocess.run(["bash", SKIPS] + paths + ([more] if more else []), stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, env=env, timeout=60)
                self.assertEqual(p.returncode, 0 if passes else 1, p.stderr)
                self.assertEqual(p.stdout, "")
                if passes:
                    self.assertEqual(p.stderr, "")
                else:
                    self.assertIn("\n  " + names, p.stderr)

    def test_usage(self):
        p = subprocess.run(["bash", SKIPS, "one"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stderr, "usage: .ci/skips CTEST_OUTPUT LAST_TEST_LOG [ALLOWED]\n")


if __name__ == "__main__":
    unittest.main()
