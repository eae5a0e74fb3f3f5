#!/usr/bin/env python3
# ready_test - walkthrough/ready on this machine, and with one thing at a time taken away
#
# usage: tests/ready_test.py
#
# Each case runs the readiness check as a child, with a PATH that lacks a
# tool (or holds a stand-in for it) or with an environment variable set, and
# holds the one line that must say so. Cases that need a tool this machine
# lacks are skipped with the reason, and the test then exits 77.

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import unit

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests"))
from paths import shadowed  # noqa: E402
READY = os.path.join(TOP, "walkthrough", "ready")
# The check tries a compile and each debugger's walkthrough: a few seconds
# here, many times that on an emulated arm64 machine.
LIMIT = 600
BROWSERS = ("xdg-open", "open", "wslview", "chromium", "chromium-browser", "google-chrome", "firefox")


def ready(path=None, **env):
    """walkthrough/ready's run, with env's settings; a setting of None is
    taken away."""
    e = dict(os.environ, **env)
    e = {k: v for k, v in e.items() if v is not None}
    if path is not None:
        e["PATH"] = path
    try:
        p = subprocess.run([sys.executable, READY], stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, env=e, timeout=LIMIT, check=False)
    except subprocess.TimeoutExpired:
        raise AssertionError("walkthrough/ready did not end within %d s" % LIMIT) from None
    return p


def line(out, section):
    found = [ln for ln in out.splitlines() if ln[11:].startswith(section + ":")]
    if len(found) != 1:
        raise AssertionError("no one line for %r in:\n%s" % (section, out))
    return found[0]


# A patch that is not GNU's: it rejects GNU's long options, as BSD's does.
BSD_PATCH = "#!/bin/sh\necho 'patch 2.0-12u11 Apple'\nexit 0\n"


class Ready(unittest.TestCase):
    scratch = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="ready-test-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def need(self, *tools):
        for t in tools:
            if not shutil.which(t):
                self.skipTest("%s is not on this machine" % t)

    def test_this_machine(self):
        self.need("gdb", "lldb")
        p = ready()
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(p.stderr, "")
        for section in ("the program", "watching it in gdb", "in lldb", "experiments", "exercises",
                        "the tests"):
            self.assertTrue(line(p.stdout, section).startswith("  works "), p.stdout)

    def test_without(self):
        # (what is taken away, stand-ins, the line, its first word, words in it, exit status)
        rows = [
            ("gdb", (), {}, "watching it in gdb", "optional", "gdb is missing", 0),
            ("lldb", (), {}, "in lldb", "optional", "lldb is missing", 0),
            ("both debuggers", ("gdb", "lldb"), {}, "experiments", "missing",
             "needs gdb or lldb to watch the run (without one, the run alone, and its page drawn in "
             "walkthrough/pages/)", 1),
            ("both debuggers", ("gdb", "lldb"), {}, "exercises", "missing",
             "(without one, only what the run itself shows is judged)", 1),
            # The tests still need patch itself.
            ("patch", ("patch",), {}, "experiments", "works", "no patch, so git apply", 1),
            ("patch and git", ("patch", "git"), {}, "experiments", "missing", "neither patch nor git", 1),
            # What experiments/try itself runs, tried as it runs it.
            ("mktemp", (), {"mktemp": "#!/bin/sh\nexit 1\n"}, "experiments", "missing",
             "experiments/try store-first failed: ", 1),
            ("GNU patch", (), {"patch": BSD_PATCH}, "experiments", "works", "not GNU's", 0),
            ("a browser", BROWSERS, {}, "the same run, drawn", "optional", "nothing to open it with", 0),
            # A server's shell: an opener, and no desktop for it.
            ("a desktop", (), {}, "the same run, drawn", "optional", "but no desktop to open it on", 0),
            ("a C++ compiler", ("c++", "g++", "clang++"), {}, "the program", "missing",
             "no C++ compiler", 1),
        ]
        for what, hide, stand_ins, section, word, words, status in rows:
            with self.subTest(without=what):
                desktop = {}
                if what == "a desktop":
                    desktop = {"DISPLAY": None, "WAYLAND_DISPLAY": None}
                else:
                    hide = hide or (what,)
                self.need(*[h for h in ("gdb", "lldb") if h not in hide])
                p = ready(shadowed(self.scratch, hide, stand_ins), **desktop)
                ln = line(p.stdout, section)
                self.assertEqual(ln.split()[0], word, p.stdout)
                self.assertIn(words, ln)
                self.assertEqual(p.returncode, status, p.stdout + p.stderr)
                if shutil.which("apt-get") and word != "works" and what in ("gdb", "lldb"):
                    self.assertIn("apt-get install --no-install-recommends " + what, ln)
                if shutil.which("apt-get") and what == "patch and git":
                    self.assertIn("apt-get install --no-install-recommends patch", ln)

    def test_desktop(self):
        # An opener works where there is a desktop to show the page on.
        if not any(shutil.which(b) for b in BROWSERS):
            self.skipTest("nothing here opens a page")
        self.need("gdb")
        p = ready(DISPLAY=":0", WAYLAND_DISPLAY=None)
        self.assertTrue(line(p.stdout, "the same run, drawn").startswith("  works "), p.stdout)

    def test_debuginfod(self):
        # Ubuntu sets it, and gdb then asks at each run whether to use it.
        self.need("gdb")
        p = ready(DEBUGINFOD_URLS="http://127.0.0.1:9")
        self.assertIn("DEBUGINFOD_URLS is set", p.stdout)
        self.assertTrue(line(p.stdout, "watching it in gdb").startswith("  works "), p.stdout)

    def test_without_proc(self):
        # macOS and the BSDs have no /proc: ps tells instead, where it works.
        ready_module = unit.tool(READY, "ready")
        procs = ready_module.procs
        saved = procs.PROC, procs.ps
        try:
            procs.PROC = os.path.join(self.scratch, "no-proc-here")
            self.assertEqual(ready_module.proc(), (True, "no /proc, so ps"))
            procs.ps = lambda *args: []
            self.assertFalse(ready_module.proc()[0])
        finally:
            procs.PROC, procs.ps = saved

    def test_wsl(self):
        # Windows' two kinds of WSL, told apart by the kernel's release:
        # WSL 1 has no hardware watchpoints.
        ready_module = unit.tool(READY, "ready")
        for release, kind in (("5.15.153.1-microsoft-standard-WSL2", 2), ("6.6.36.3-microsoft-standard-WSL2+", 2),
                              ("4.4.0-19041-Microsoft", 1), ("4.19.128-microsoft-standard", 2),
                              ("6.1.0-28-amd64", None), ("6.12.117+deb13-armmp", None)):
            with self.subTest(release=release):
                self.assertEqual(ready_module.wsl(release), kind)

    def test_usage(self):
        for args, status, stream in ((["--help"], 0, "stdout"), (["-x"], 2, "stderr")):
            with self.subTest(args=args):
                p = subprocess.run([sys.executable, READY] + args, stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, timeout=LIMIT, check=False)
                self.assertEqual(p.returncode, status)
                self.assertTrue(getattr(p, stream).startswith("usage: walkthrough/ready"))


if __name__ == "__main__":
    sys.exit(unit.run())
