#!/usr/bin/env python3
# pages_test - the drawn pages in walkthrough/pages/ are those the tools draw today, addresses aside
#
# usage: tests/pages_test.py             redraw them in a scratch folder and compare
#        tests/pages_test.py --redraw    redraw them in walkthrough/pages/
#
# The pages are for a class without a debugger: the run of the unchanged
# program (callback.html) and of each experiment (NAME.html, marked where it
# went another way), drawn by walkthrough/page from runs in gdb on x86-64,
# of programs built as experiments/try builds them and named as it names
# them. A fresh drawing differs from a shipped one in what the build and the
# machine choose: the addresses in the instructions, and so the hashes of the
# page's script. Those are put aside; any other difference fails, with the
# command that redraws them. Skipped, with the reason, where gdb does not
# work, on another machine than x86-64, and where src/callback.cpp is not
# the lesson's; the test then exits 77.

import glob
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import unit

from lesson_source import bound

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "walkthrough"))
import cli  # noqa: E402
PAGES = os.path.join(TOP, "walkthrough", "pages")
REDRAW = "tests/pages_test.py --redraw"
# A compile, or a run of the walkthrough, on a machine busy with other work.
LIMIT = 120
# The pages are opened from disk, by a class on its own machines.
MOST = 100 * 1024


def call(cmd, cwd, ok=(0,)):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=LIMIT, check=False)
    except subprocess.TimeoutExpired:
        raise AssertionError("%s did not end within %d s" % (" ".join(cmd), LIMIT)) from None
    if p.returncode not in ok:
        raise AssertionError("%s exited %d: %s" % (" ".join(cmd), p.returncode, (p.stdout + p.stderr).strip()))


def experiments():
    return sorted(os.path.basename(p)[:-len(".patch")] for p in glob.glob(os.path.join(TOP, "experiments", "*.patch")))


def drawn(out):
    """Draws every page into out; returns their names. The programs are
    built in a scratch tree, where they have the paths that the README and
    experiments/try give them."""
    scratch = tempfile.mkdtemp(prefix="pages-")
    try:
        os.makedirs(os.path.join(scratch, "src"))
        shutil.copy(os.path.join(TOP, "src", "callback.cpp"), os.path.join(scratch, "src"))
        builds = {"callback": ("src/callback.cpp", "build/debug/callback"),
                  "unchanged": ("src/callback.cpp", "build/experiments/unchanged/callback")}
        for name in experiments():
            d = "build/experiments/%s" % name
            os.makedirs(os.path.join(scratch, d))
            # The options GNU's and BSD's patch share, as experiments/try gives them.
            call(["patch", "-s", "-f", "-F", "0", "-r", d + "/rejected", "-o", d + "/callback.cpp",
                  "-i", os.path.join(TOP, "experiments", name + ".patch"), "src/callback.cpp"], scratch)
            builds[name] = (d + "/callback.cpp", d + "/callback")
        for source, program in builds.values():
            os.makedirs(os.path.join(scratch, os.path.dirname(program)), exist_ok=True)
            call(cli.debuggable("c++", source, program), scratch)
        page = os.path.join(TOP, "walkthrough", "page")
        names = []
        for name, (_, program) in builds.items():
            if name == "unchanged":
                continue
            against = [] if name == "callback" else ["--against", builds["unchanged"][1]]
            # A run that crashes is drawn too: the page exits 1 for it.
            call([sys.executable, page, "-d", "gdb", "-o", os.path.join(out, name + ".html")] + against
                 + [program], scratch, ok=(0, 1))
            names.append(name + ".html")
        return sorted(names)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def aside(text):
    """The page, with what the build and the machine choose put aside."""
    text = re.sub(r"0x[0-9a-f]+", "0x...", text)
    return re.sub(r"'sha256-[A-Za-z0-9+/=]+'", "'sha256-...'", text)


def first_difference(name, old, new):
    """Where two pages first differ: the line, and the text around it in each."""
    a, b = old.splitlines(), new.splitlines()
    n = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    x, y = (a[n] if n < len(a) else "(the end)"), (b[n] if n < len(b) else "(the end)")
    c = max(len(os.path.commonprefix([x, y])) - 60, 0)
    return ("walkthrough/pages/%s, line %d:\n  shipped:   ...%s...\n  drawn now: ...%s..."
            % (name, n + 1, x[c:c + 160], y[c:c + 160]))


def missing():
    """Why the pages cannot be drawn as they were here, or None."""
    if platform.machine() not in ("x86_64", "AMD64"):
        return "the pages were drawn on x86_64, whose instructions they show; this is %s" % platform.machine()
    p = subprocess.run([sys.executable, os.path.join(TOP, "walkthrough", "run"), "-d", "gdb", "--ready"],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT, check=False)
    if p.returncode != 0:
        return "the pages are drawn in gdb: %s" % p.stderr.strip()
    return bound() or None


class Pages(unittest.TestCase):
    def test_as_drawn_today(self):
        why = missing()
        if why:
            self.skipTest(why)
        fresh = tempfile.mkdtemp(prefix="pages-drawn-")
        self.addCleanup(shutil.rmtree, fresh, ignore_errors=True)
        names = drawn(fresh)
        shipped = sorted(os.path.basename(p) for p in glob.glob(os.path.join(PAGES, "*.html")))
        self.assertEqual(shipped, names, "the pages in walkthrough/pages/ are not one a program and "
                         "experiment: redraw them with %s" % REDRAW)
        drifted = []
        for name in names:
            with open(os.path.join(PAGES, name), encoding="utf-8") as f:
                old = aside(f.read())
            with open(os.path.join(fresh, name), encoding="utf-8") as f:
                new = aside(f.read())
            if old != new:
                drifted.append(first_difference(name, old, new))
        if drifted:
            self.fail("the pages drawn now differ from those in walkthrough/pages/, addresses aside; if the "
                      "change is meant, redraw them with %s:\n%s" % (REDRAW, "\n".join(drifted)))

    def test_small(self):
        for path in sorted(glob.glob(os.path.join(PAGES, "*.html"))):
            with self.subTest(page=os.path.basename(path)):
                self.assertLess(os.path.getsize(path), MOST)


def main(argv):
    if argv[1:] == ["--redraw"]:
        why = missing()
        if why:
            print("pages_test: cannot redraw: %s" % why, file=sys.stderr)
            return 2
        fresh = tempfile.mkdtemp(prefix="pages-drawn-")
        try:
            names = drawn(fresh)
            os.makedirs(PAGES, exist_ok=True)
            for stale in glob.glob(os.path.join(PAGES, "*.html")):
                os.unlink(stale)
            for name in names:
                shutil.copy(os.path.join(fresh, name), PAGES)
                print("walkthrough/pages/%s: %d bytes" % (name, os.path.getsize(os.path.join(PAGES, name))))
        finally:
            shutil.rmtree(fresh, ignore_errors=True)
        return 0
    if argv[1:]:
        print("usage: tests/pages_test.py [--redraw]", file=sys.stderr)
        return 2
    result = unittest.main(argv=argv[:1], exit=False, verbosity=2).result
    return unit.status(result)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
