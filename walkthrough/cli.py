#!/usr/bin/env python3
"""cli - what the walkthrough's tools share at their command line: one parser,
the debugger taken by default, and the flags of a build a debugger can follow.

Each tool (walkthrough/run, walkthrough/page, walkthrough/ready,
exercises/check; experiments/try, in the shell, asks `cli.py debugger` and
`cli.py flags`) reads its arguments with argparse through Parser: --help prints
the tool's own usage on standard output and exits 0; a bad option or argument
prints the whole usage on standard error and exits 2, never a traceback nor
the 1 that says the program failed. The tools whose results a teacher
gathers say who ran them, when, and with which tools' versions, alike.
"""

import argparse
import datetime
import getpass
import os
import platform
import re
import shutil
import subprocess
import sys

# The compiler's flags for a build every call and every access of a slot of
# which stays where the source puts it: no optimisation, debug information.
# The tests' CMake build reads them from here too (`cli.py flags`).
DEBUGGABLE = ("-x", "c++", "-std=c++17", "-O0", "-g")
DEBUGGERS = ("gdb", "lldb")


def debuggable(cxx, source, program, *flags):
    """The command that builds `source` (a file, or a list of them) into
    `program` so that a debugger can follow it: every file, since the
    walkthrough follows only the files built with debug information."""
    return [cxx, *DEBUGGABLE, *flags, "-o", program, *([source] if isinstance(source, str) else source)]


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


def first_version_line(tool):
    """The first line in which `tool --version` states a version, as it says
    it (lldb 14 on Debian 12 prints a Python traceback before its own), or
    None where the tool is missing, fails or does not end."""
    if tool is None or not shutil.which(tool):
        return None
    try:
        p = subprocess.run([tool, "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=60, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return None
    said = (p.stdout + p.stderr).decode(errors="replace").splitlines()
    return next((ln.strip() for ln in said if re.search(r"\d+\.\d+", ln)
                 and not ln.startswith((" ", "Traceback"))), None)


def python_version():
    """This Python, as `python3 --version` says it."""
    return "Python " + platform.python_version()


def learner(name=None):
    """Who runs the tool: (name, where it came from), by --name, else git's
    user.name, else the login name; never fails for want of git."""
    if name is not None:
        return name, "--name"
    try:
        p = subprocess.run(["git", "config", "user.name"], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=30, check=False, cwd=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        said = p.stdout.decode(errors="replace").strip()
        if p.returncode == 0 and said:
            return said, "git"
    except (OSError, subprocess.TimeoutExpired):
        pass
    try:
        return getpass.getuser(), "login"
    except (KeyError, OSError, ImportError):
        # No name in the environment, and none in the password file for this uid.
        return "uid %d" % os.getuid() if hasattr(os, "getuid") else "unknown", "login"


def name_option(text):
    """A learner's name as --name takes it: one line, not blank."""
    text = text.strip()
    if not text or any(c < " " for c in text):
        raise ValueError(text)
    return text


def system():
    """The system by its own name, and the processor: "Debian GNU/Linux 12
    (bookworm), x86_64"; "macOS 14.5, arm64"."""
    name = None
    try:
        with open("/etc/os-release") as f:
            name = dict(re.findall(r'^(\w+)="?([^"\n]*)"?$', f.read(), re.M)).get("PRETTY_NAME")
    except OSError:
        pass
    if name is None and platform.system() == "Darwin":
        name = "macOS " + platform.mac_ver()[0]
    return "%s, %s" % (name or "%s %s" % (platform.system(), platform.release()), platform.machine())


def now():
    """The time, UTC, in ISO 8601, to the second."""
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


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
