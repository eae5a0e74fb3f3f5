#!/usr/bin/env python3
"""cli - what the walkthrough's tools share at their command line: one parser,
the debugger taken by default, and the flags of a build a debugger can follow.

Each tool (walkthrough/run, walkthrough/page, walkthrough/ready,
exercises/check; experiments/try, in the shell, asks `cli.py debugger` and
`cli.py flags`) reads its arguments with argparse through Parser: --help prints
the tool's own usage on standard output and exits 0; a bad option or argument
prints the whole usage on standard error and exits 2, never a traceback nor
the 1 that says the program failed.
"""

import argparse
import shutil
import sys

# The compiler's flags for a build every call and every access of a slot of
# which stays where the source puts it: no optimisation, debug information.
# The tests' CMake build reads them from here too (`cli.py flags`).
DEBUGGABLE = ("-x", "c++", "-std=c++17", "-O0", "-g")
DEBUGGERS = ("gdb", "lldb")


def debuggable(cxx, source, program, *flags):
    """The command that builds `source` into `program` so that a debugger can follow it."""
    return [cxx, *DEBUGGABLE, *flags, "-o", program, source]


def default_debugger():
    """gdb, or lldb where gdb is missing (as on a Mac), or None where neither is."""
    for name in DEBUGGERS:
        if shutil.which(name):
            return name
    return None


class Parser(argparse.ArgumentParser):
    """argparse with the tool's own usage text in place of argparse's words."""

    def __init__(self, usage):
        super().__init__(usage=usage, add_help=False, allow_abbrev=False)
        self.text = usage

    def refuse(self):
        print(self.text, file=sys.stderr)
        sys.exit(2)

    def error(self, message):
        self.refuse()

    def debugger_option(self):
        self.add_argument("-d", dest="debugger", choices=DEBUGGERS)

    def parse(self, argv):
        """The arguments, or the usage and an exit: on standard output, 0,
        where --help comes before any `--`."""
        argv = list(argv)
        options = argv[:argv.index("--")] if "--" in argv else argv
        if "--help" in options:
            print(self.text)
            sys.exit(0)
        return self.parse_args(argv)


def main(argv):
    if argv == ["debugger"]:
        print(default_debugger() or "")
        return 0
    if argv == ["flags"]:
        print(" ".join(DEBUGGABLE))
        return 0
    print("usage: walkthrough/cli.py debugger|flags", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
