# unit - a test script's cases run as ctest reads their end: 0 passed, 1 failed, 77 skipped, with the reasons

import sys
import unittest


def status(result):
    """The exit status for ctest, which takes 77 for skipped (its
    SKIP_RETURN_CODE); the reasons for a skip are said first."""
    if not result.wasSuccessful():
        return 1
    if result.skipped:
        print("skipped: %s" % "; ".join(sorted({why for _, why in result.skipped})))
        return 77
    return 0


def run():
    """Runs the cases of the script that was started; its exit status."""
    return status(unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result)
