# lesson_source - what tests/lesson_source.hpp tells, for the tests written
# in Python, through the build's tests/lesson_source_tool, which ctest names
# in CALLBACK_LESSON_SOURCE.

import os
import subprocess


def _told(*args):
    tool = os.environ.get("CALLBACK_LESSON_SOURCE")
    if not tool:
        return None
    p = subprocess.run([tool] + list(args), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=60, check=False)
    if p.returncode != 0:
        raise AssertionError("%s: exit %d: %s" % (tool, p.returncode, p.stderr.strip()))
    return p.stdout


def bound():
    """Why the tests bound to the lesson's own source are skipped, or "" where
    src/callback.cpp is the lesson's, or where no tool was named."""
    return (_told() or "").strip()


def program(source):
    """The lesson's program as its listing shows it, or where no tool was
    named, the text of `source`."""
    text = _told("--program")
    if text is None:
        with open(source) as f:
            return f.read()
    return text
