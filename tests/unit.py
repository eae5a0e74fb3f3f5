# unit - a test script's cases run as ctest reads their end: 0 passed, 1 failed, 77 skipped, with the reasons

import importlib.machinery
import importlib.util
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


def tool(path, name):
    """The tool at path (a script without .py) as a module, to be tried in-process."""
    loader = importlib.machinery.SourceFileLoader(name, path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
    loader.exec_module(module)
    return module
