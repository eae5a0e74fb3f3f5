#!/usr/bin/env python3
# limits - how many times a native x86-64 machine's time the tests give each step here
#
# usage: tests/limits.py   prints the factor and where it came from, a tab between
#   The build asks it once, at configure time, for CALLBACK_TIME_FACTOR's
#   default, and ctest gives the tests the factor it settled on in the
#   environment (CALLBACK_TIME_FACTOR, CALLBACK_TIME_FACTOR_FROM); a Python
#   test run by hand, without them, takes this machine's.
#
# Every limit of the tests is one for a native x86-64 machine, times this
# factor. The slowest machine the suite runs on is an emulated arm64 one
# (qemu, 2 virtual CPUs, on a busy host), where a test took 13 to 16 times
# what it took on x86-64 (2 at a time; about 40 times, 8 at a time on 4);
# a real arm64 board is slower than a desktop too.

import os
import platform

# Any other architecture: on the emulated arm64 machine, every limit is then
# 7 times or more what its test took there (CONTRIBUTING, "Time limits").
ELSEWHERE = 5


def machine():
    """This machine's factor and why."""
    arch = platform.machine()
    if arch in ("x86_64", "AMD64"):
        return 1, "x86-64"
    return ELSEWHERE, "%s, not x86-64" % (arch or "an unknown architecture")


def factor():
    """The factor in use and where it came from: the build's, given by ctest, or this machine's."""
    given = os.environ.get("CALLBACK_TIME_FACTOR", "")
    if given.isdigit() and int(given) > 0:
        return int(given), os.environ.get("CALLBACK_TIME_FACTOR_FROM", "CALLBACK_TIME_FACTOR")
    return machine()


FACTOR, FROM = factor()


def seconds(n):
    """A limit of n seconds on a native x86-64 machine, as it is here."""
    return n * FACTOR


if __name__ == "__main__":
    print("%d\t%s" % machine())
