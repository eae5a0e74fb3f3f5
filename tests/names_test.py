#!/usr/bin/env python3
# names_test - every case of the tests' own binaries prints by its name, never as gtest's bytes
#
# usage: tests/names_test.py BINARY...   (ctest runs it with every test binary)
#
# gtest prints a parameter it has no printer for as "32-byte object <A1-1F
# ...>", in its list and in each failure's message; a learner reading a
# failure needs the case's name.

import re
import subprocess
import sys
import unittest

import unit

BINARIES = sys.argv[1:]
del sys.argv[1:]


class Names(unittest.TestCase):
    def test_every_parameter_printed(self):
        self.assertTrue(BINARIES, "no test binary given")
        for b in BINARIES:
            with self.subTest(binary=b):
                p = subprocess.run([b, "--gtest_list_tests"], stdin=subprocess.DEVNULL, capture_output=True,
                                   text=True, timeout=60, check=False)
                self.assertEqual(p.returncode, 0, p.stderr)
                bytes_shown = [ln.strip() for ln in p.stdout.split("\n") if re.search(r"\d+-byte object <", ln)]
                self.assertEqual(bytes_shown, [], "cases printed as bytes; give their type a PrintTo")


if __name__ == "__main__":
    raise SystemExit(unit.run())
